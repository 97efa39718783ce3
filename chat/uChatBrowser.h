#pragma once
// The transcript's display: a QTextBrowser that follows TChatWritter block by block. Appending a
// message inserts only that block; the oldest block and the typing line are removed by the
// character range each block took when it was inserted. The whole document is loaded again only
// when the writer's head changes (fonts, background) or on Refresh.
//
// The display loads pictures only from the smiley folder, the background folder and the writer's
// background file (regular files, at most a few megabytes); anything else stays a broken picture.
// Animated smileys share one animation per file across all transcripts, running while at least
// one transcript that shows it is visible. A clicked link is passed on only for http and https,
// and the chat's own answer links go to their own handler.
#include "chat/uChatWritter.h"

#include <QImage>
#include <QTextBrowser>
#include <QUrl>

#include <functional>
#include <map>
#include <vector>

class TChatBrowser : public QTextBrowser, public TChatView {
    Q_OBJECT
public:
    explicit TChatBrowser(QWidget* parent = nullptr);
    ~TChatBrowser() override;

    void LoadDocument(const TChatViewStyle& style, const std::vector<std::string>& blocks) override;
    void AppendBlock(const std::string& markup) override;
    void RemoveBlock(int index) override;
    void ScrollToEnd() override;
    int ViewWidth() const override;
    int ViewHeight() const override;

    int BlockCount() const { return int(FBlockLengths.size()); }
    const TChatViewStyle& ViewStyle() const { return FStyle; }
    // True when the display would load that picture file.
    bool IsAllowedPicture(const QString& path) const;

    // A click on an allowed link; without a handler the address opens in the default browser.
    std::function<void(const QUrl&)> OnLinkClicked;
    // A click on one of the chat's own answer links (see uNoticeLinks); checked by the handler.
    std::function<void(const std::string& address)> OnNoticeLinkClicked;

    // Called by the shared animations with a new frame of a picture this display shows.
    void ShowAnimationFrame(const QUrl& url, const QPixmap& frame);

    // The picture shown for one that is refused or cannot be read.
    static const QImage& BrokenPicture();
    QVariant loadResource(int type, const QUrl& name) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void InsertAtEnd(const std::string& markup);
    void LinkClicked(const QUrl& url);

    TChatViewStyle FStyle;
    QPixmap FBackgroundPicture;
    std::vector<int> FBlockLengths;         // characters each block took in the document
    std::map<QString, QUrl> FAnimatedFiles; // animated pictures in use, by file
    bool FVisibleForAnimations = false;
};

// True while the shared animation of that picture file runs (some display showing it is visible).
bool IsSharedAnimationRunning(const QString& file);
