#include "chat/uChatBrowser.h"

#include "chat/uNoticeLinks.h"

#include "chat/uChatText.h"
#include "chat/uSmilies.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QImageReader>
#include <QMovie>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>
#include <set>

namespace {

constexpr qint64 MaxPictureBytes = 8 * 1024 * 1024;

QString FromAnsi(const std::string& text) {
    return QString::fromUtf8(AnsiToUtf8(text));
}
QString FromPath(const std::string& path) {
    return QString::fromUtf8(path.c_str());
}

// One QMovie per animated file, shared by every transcript that shows the file. It runs while
// at least one of them is visible.
class TSharedAnimations {
public:
    static TSharedAnimations& Instance() {
        static TSharedAnimations instance;
        return instance;
    }

    // True when the file is animated; the display then gets its frames.
    bool Use(const QString& file, TChatBrowser* user, bool visible) {
        auto it = FEntries.find(file);
        if (it == FEntries.end()) {
            auto movie = std::make_unique<QMovie>(file);
            if (!movie->isValid() || movie->frameCount() == 1)
                return false;
            movie->setCacheMode(QMovie::CacheAll);
            QMovie* raw = movie.get();
            QObject::connect(raw, &QMovie::frameChanged, raw, [this, file](int) { FrameChanged(file); });
            it = FEntries.emplace(file, TEntry{std::move(movie), {}, 0}).first;
        }
        if (it->second.Users.insert(user).second && visible)
            ++it->second.Visible;
        Update(it->second);
        return true;
    }

    void SetVisible(const QString& file, bool visible) {
        auto it = FEntries.find(file);
        if (it == FEntries.end())
            return;
        it->second.Visible += visible ? 1 : -1;
        Update(it->second);
    }

    void Release(const QString& file, TChatBrowser* user, bool visible) {
        auto it = FEntries.find(file);
        if (it == FEntries.end() || !it->second.Users.erase(user))
            return;
        if (visible)
            --it->second.Visible;
        if (it->second.Users.empty())
            FEntries.erase(it);
        else
            Update(it->second);
    }

    bool IsRunning(const QString& file) const {
        auto it = FEntries.find(file);
        return it != FEntries.end() && it->second.Movie->state() == QMovie::Running;
    }

private:
    struct TEntry {
        std::unique_ptr<QMovie> Movie;
        std::set<TChatBrowser*> Users;
        int Visible;
    };

    static void Update(TEntry& e) {
        const bool run = e.Visible > 0;
        if (run && e.Movie->state() == QMovie::NotRunning)
            e.Movie->start();
        else if (run && e.Movie->state() == QMovie::Paused)
            e.Movie->setPaused(false);
        else if (!run && e.Movie->state() == QMovie::Running)
            e.Movie->setPaused(true);
    }

    void FrameChanged(const QString& file) {
        auto it = FEntries.find(file);
        if (it == FEntries.end())
            return;
        const QPixmap frame = it->second.Movie->currentPixmap();
        for (TChatBrowser* user : it->second.Users)
            user->ShowAnimationFrame(QUrl::fromLocalFile(file), frame);
    }

    std::map<QString, TEntry> FEntries;
};

// The direction of a paragraph without one of its own, as the document works it out.
Qt::LayoutDirection FirstStrongDirection(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        switch (QChar::direction(c)) {
        case QChar::DirL:
            return Qt::LeftToRight;
        case QChar::DirR:
        case QChar::DirAL:
            return Qt::RightToLeft;
        default:
            break;
        }
    }
    return Qt::LeftToRight;
}

bool IsInsideFolder(const QString& canonicalFile, const std::string& folder) {
    const QString canonicalFolder = QFileInfo(FromPath(folder)).canonicalFilePath();
    return !canonicalFolder.isEmpty() && canonicalFile.startsWith(canonicalFolder + QLatin1Char('/'));
}

} // namespace

bool IsSharedAnimationRunning(const QString& file) {
    return TSharedAnimations::Instance().IsRunning(file);
}

TChatBrowser::TChatBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    // A 200 KB word must still be readable: wrap inside words when a word is wider than the view.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    viewport()->setAutoFillBackground(false);
    // The paint fills the whole view itself: nothing under it needs painting first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    connect(this, &QTextBrowser::anchorClicked, this, &TChatBrowser::LinkClicked);
}

TChatBrowser::~TChatBrowser() {
    for (const auto& [file, url] : FAnimatedFiles)
        TSharedAnimations::Instance().Release(file, this, FVisibleForAnimations);
}

void TChatBrowser::LoadDocument(const TChatViewStyle& style, const std::vector<std::string>& blocks) {
    FStyle = style;
    FBackgroundPicture = QPixmap();
    if (!style.ImageFile.empty() && IsAllowedPicture(FromPath(style.ImageFile)))
        FBackgroundPicture.load(FromPath(style.ImageFile));
    document()->setDefaultStyleSheet(FromAnsi(style.StyleSheet));
    // Cached pictures of the old document go with it; a new background may reuse a file name.
    document()->clear();
    FBlockLengths.clear();
    // An empty paragraph that is never shown leads the document. The oldest block goes together
    // with the break before it, so the paragraph that moves up to the top keeps its layout; taken
    // from the top of the document, it would be laid out anew.
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.insertBlock();
    document()->firstBlock().setVisible(false);
    cursor.endEditBlock();
    for (const std::string& block : blocks)
        InsertAtEnd(block);
    viewport()->update();
}

void TChatBrowser::InsertAtEnd(const std::string& markup) {
    QTextDocument* doc = document();
    const int before = doc->characterCount();
    QTextCursor cursor(doc);
    // One edit: the new paragraph is laid out once, when the edit ends, and the cursor's
    // horizontal position is not worked out (which would shape the text a second time).
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    const QTextBlock first = cursor.block();
    // Each block becomes a paragraph of its own, ended by a paragraph break instead of its closing
    // line break: laying out a new message then touches only its own paragraph, where one long
    // paragraph of line breaks would be laid out anew for every message.
    QString html = FromAnsi(markup);
    if (html.endsWith(QLatin1String("<BR>"), Qt::CaseInsensitive))
        html.chop(4);
    cursor.insertHtml(html);
    if (!cursor.block().text().isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        // The shaped glyphs are kept after the layout: every paint of the view would otherwise
        // shape all the visible text again.
        b.layout()->setCacheEnabled(true);
        // The direction a paragraph takes from its first strong character, worked out once: left
        // open, every layout of the document would look for it again in every paragraph. The empty
        // paragraph at the end stays open: the next block's text goes into it.
        if (b.length() > 1 && b.blockFormat().layoutDirection() == Qt::LayoutDirectionAuto) {
            QTextBlockFormat format = b.blockFormat();
            format.setLayoutDirection(FirstStrongDirection(b.text()));
            QTextCursor(b).setBlockFormat(format);
        }
    }
    cursor.endEditBlock();
    FBlockLengths.push_back(doc->characterCount() - before);
}

void TChatBrowser::AppendBlock(const std::string& markup) {
    InsertAtEnd(markup);
}

void TChatBrowser::RemoveBlock(int index) {
    if (index < 0 || index >= int(FBlockLengths.size()))
        return;
    int start = 1; // past the leading paragraph
    for (int i = 0; i < index; ++i)
        start += FBlockLengths[size_t(i)];
    // The oldest block, when it is one paragraph, goes from the break before it to its own text's
    // end (a table or more paragraphs go as they are).
    if (index == 0 && document()->findBlock(1).length() == FBlockLengths[0])
        start = 0;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(start);
    cursor.setPosition(std::min(start + FBlockLengths[size_t(index)], document()->characterCount() - 1),
                       QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    document()->firstBlock().setVisible(false);
    cursor.endEditBlock();
    FBlockLengths.erase(FBlockLengths.begin() + index);
}

void TChatBrowser::ScrollToEnd() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

int TChatBrowser::ViewWidth() const {
    return viewport()->width();
}
int TChatBrowser::ViewHeight() const {
    return viewport()->height();
}

bool TChatBrowser::IsAllowedPicture(const QString& path) const {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() > MaxPictureBytes)
        return false;
    const QString canonical = info.canonicalFilePath();
    if (!FStyle.ImageFile.empty() && canonical == QFileInfo(FromPath(FStyle.ImageFile)).canonicalFilePath())
        return true;
    return IsInsideFolder(canonical, SmileyFolder()) || IsInsideFolder(canonical, BackgroundFolder());
}

const QImage& TChatBrowser::BrokenPicture() {
    static const QImage picture = [] {
        QImage p(16, 16, QImage::Format_ARGB32);
        p.fill(Qt::transparent);
        QPainter painter(&p);
        painter.setPen(QColor(160, 160, 160));
        painter.drawRect(0, 0, 15, 15);
        return p;
    }();
    return picture;
}

QVariant TChatBrowser::loadResource(int type, const QUrl& name) {
    if (type != QTextDocument::ImageResource)
        return {};
    // A refused or unreadable picture is answered with a picture of our own: given nothing, the
    // document would try to open the file itself, past the folders allowed here.
    const QString path = name.isLocalFile() ? name.toLocalFile() : name.path();
    if (!path.startsWith(QLatin1Char('/')) || !IsAllowedPicture(path))
        return BrokenPicture();
    const QString file = QFileInfo(path).canonicalFilePath();
    if (!FAnimatedFiles.count(file) && TSharedAnimations::Instance().Use(file, this, FVisibleForAnimations))
        FAnimatedFiles.emplace(file, name);
    QImageReader reader(file);
    const QImage picture = reader.read();
    return picture.isNull() ? BrokenPicture() : picture;
}

void TChatBrowser::ShowAnimationFrame(const QUrl& url, const QPixmap& frame) {
    const auto it = FAnimatedFiles.find(url.toLocalFile());
    if (it == FAnimatedFiles.end())
        return;
    document()->addResource(QTextDocument::ImageResource, it->second, frame);
    viewport()->update();
}

void TChatBrowser::showEvent(QShowEvent* event) {
    QTextBrowser::showEvent(event);
    if (!FVisibleForAnimations) {
        FVisibleForAnimations = true;
        for (const auto& [file, url] : FAnimatedFiles)
            TSharedAnimations::Instance().SetVisible(file, true);
    }
}

void TChatBrowser::hideEvent(QHideEvent* event) {
    QTextBrowser::hideEvent(event);
    if (FVisibleForAnimations) {
        FVisibleForAnimations = false;
        for (const auto& [file, url] : FAnimatedFiles)
            TSharedAnimations::Instance().SetVisible(file, false);
    }
}

void TChatBrowser::scrollContentsBy(int, int) {
    // Painted again, not moved: moved pixels would take the fixed background picture along, and
    // a move paints at once, where an update waits for the other changes of the same message.
    viewport()->update();
}

void TChatBrowser::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        const QRect area = viewport()->rect();
        const TColor c = FStyle.BackgroundColor;
        painter.fillRect(area, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        // The picture stays where it is while the text scrolls over it.
        if (!FBackgroundPicture.isNull()) {
            if (FStyle.Alignment == 0)
                painter.drawPixmap((area.width() - FBackgroundPicture.width()) / 2,
                                   (area.height() - FBackgroundPicture.height()) / 2, FBackgroundPicture);
            else if (FStyle.Alignment == 1)
                painter.drawTiledPixmap(area, FBackgroundPicture);
            else if (FStyle.Alignment == 2)
                painter.drawPixmap(area, FBackgroundPicture);
        }
    }
    QTextBrowser::paintEvent(event);
}

void TChatBrowser::LinkClicked(const QUrl& url) {
    const QString address = url.toString();
    if (IsNoticeLinkAddress(address.toStdString())) {
        if (OnNoticeLinkClicked)
            OnNoticeLinkClicked(address.toStdString());
        return;
    }
    if (!IsAllowedLinkAddress(address.toStdString()))
        return;
    if (OnLinkClicked)
        OnLinkClicked(url);
    else
        QDesktopServices::openUrl(url);
}
