/*
 * Fills a strip widget with clickable smiley pictures of one network and keeps them fitted to its
 * width. BuildSmileyStrip replaces the strip's pictures with labels placed at fixed 30-pixel
 * steps, each passing its smiley code to the insert callback; FitSmileyStrip then hides those that
 * overflow and lists them in the menu of a "more" button. A TStripFitter child refits on each
 * resize, and BuildSmileyStripWhenShown can defer building to the first show through a one-off
 * TStripBuilder. Helper objects are found again by object name, so repeated calls reuse them
 * instead of adding more.
 */
#include "chat/uSmileyStrip.h"

#include "chat/uSmilies.h"
#include "platform/TextCodec.h"

#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QPixmap>
#include <QToolButton>

namespace {

const QString MoreButtonName = QStringLiteral("SmileyStripMore");
const QString FitterName = QStringLiteral("SmileyStripFitter");
constexpr int MoreButtonWidth = 24;
constexpr int EdgeGap = 2; // between the last picture, the button and the strip's edge

// Fits its strip again whenever the strip changes its size.
class TStripFitter : public QObject {
public:
    // Parented to the strip, the fitter is deleted along with it.
    explicit TStripFitter(QWidget* strip) : QObject(strip), FStrip(strip) {
        setObjectName(FitterName);
        strip->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FStrip && event->type() == QEvent::Resize)
            FitSmileyStrip(FStrip);
        // Returning false lets the resize reach the strip as usual.
        return false;
    }

private:
    QWidget* FStrip;
};

QToolButton* MoreButton(QWidget* strip) {
    // The button and its menu are made once per strip and found again by name on later fits.
    if (auto* button = strip->findChild<QToolButton*>(MoreButtonName, Qt::FindDirectChildrenOnly))
        return button;
    auto* button = new QToolButton(strip);
    button->setObjectName(MoreButtonName);
    button->setText(QStringLiteral("\u00BB"));
    button->setToolTip(QStringLiteral("More smilies of the strip"));
    button->setAutoRaise(true);
    // The menu opens on a click, without a menu arrow that would crowd the narrow button.
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("SmileyStripMoreMenu"));
    QObject::connect(button, &QToolButton::clicked, menu,
                     [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    button->hide();
    return button;
}

QPixmap PictureOf(const TSmileyStripPicture& picture) {
    if (const QMovie* movie = picture.movie())
        return movie->currentPixmap();
    return picture.pixmap();
}

} // namespace

TSmileyStripPicture::TSmileyStripPicture(const std::string& code, QWidget* parent)
    : QLabel(parent), FCode(code) {
    setToolTip(QString::fromUtf8(AnsiToUtf8(code)));
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
}

void TSmileyStripPicture::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OnInsert)
        OnInsert(FCode);
    QLabel::mousePressEvent(event);
}

void TSmileyStripPicture::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OnInsert)
        OnInsert(FCode);
    QLabel::mouseDoubleClickEvent(event);
}

int BuildSmileyStrip(QWidget* strip, uint8_t network,
                     const std::function<void(const std::string& code)>& insert) {
    // Old pictures go first, so a rebuild never leaves two sets in the strip.
    for (TSmileyStripPicture* old : strip->findChildren<TSmileyStripPicture*>(Qt::FindDirectChildrenOnly))
        delete old;
    const TSmilieList& table = SmilieTable(network);
    // SmileyNetworkMsn strips hold 21 positions, others 18; a position without a smiley is skipped
    // but keeps its slot, leaving a gap.
    const int last = network == SmileyNetworkMsn ? 21 : 18;
    int count = 0;
    for (int i = 1; i <= last; ++i) {
        const TSmilie* s = table.GetItem(table.IndexOfStripPos(i));
        if (!s)
            continue;
        auto* picture = new TSmileyStripPicture(s->Code, strip);
        picture->setObjectName(QStringLiteral("SmileyStrip%1").arg(i));
        picture->OnInsert = insert;
        const QString file = QString::fromUtf8((SmileyFolder() + s->FileName).c_str());
        // A missing picture leaves an empty cell.
        const QImage image = QFileInfo(file).isFile() ? QImageReader(file).read() : QImage();
        int width = image.width();
        // Pictures of SmileyNetworkIcq play as movies with 2 extra pixels; others get 4 extra on
        // SmileyNetworkColvane when at most 20 wide, else 2.
        if (network == SmileyNetworkIcq && QFileInfo(file).isFile()) {
            auto* movie = new QMovie(file, QByteArray(), picture);
            picture->setMovie(movie);
            movie->start();
            width += 2;
        } else {
            picture->setPixmap(QPixmap::fromImage(image));
            width += network == SmileyNetworkColvane && image.width() <= 20 ? 4 : 2;
        }
        // Positions are fixed whatever the widths: position 1 stands at x 40, position 18 at 550.
        picture->setGeometry(i * 30 + 10, 0, width, 30);
        picture->show();
        ++count;
    }
    if (!strip->findChild<QObject*>(FitterName, Qt::FindDirectChildrenOnly))
        new TStripFitter(strip);
    FitSmileyStrip(strip);
    return count;
}

void FitSmileyStrip(QWidget* strip) {
    const QList<TSmileyStripPicture*> pictures =
        strip->findChildren<TSmileyStripPicture*>(Qt::FindDirectChildrenOnly);
    QToolButton* more = MoreButton(strip);
    int right = strip->width() - EdgeGap;
    bool allFit = true;
    for (const TSmileyStripPicture* picture : pictures)
        allFit = allFit && picture->geometry().right() < right;
    if (!allFit)
        right -= MoreButtonWidth + EdgeGap;
    auto* menu = more->findChild<QMenu*>(QStringLiteral("SmileyStripMoreMenu"));
    // The menu is rebuilt from scratch on each fit, so it lists just the pictures hidden now.
    menu->clear();
    for (TSmileyStripPicture* picture : pictures) {
        const bool fits = picture->geometry().right() < right;
        picture->setVisible(fits);
        if (fits)
            continue;
        // "&" is a code character, never a shortcut mark.
        QString text = picture->toolTip();
        QAction* action =
            menu->addAction(QIcon(PictureOf(*picture)), text.replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setData(picture->toolTip());
        // With the picture as context, the connection goes when the picture is deleted.
        QObject::connect(action, &QAction::triggered, picture, [picture] {
            if (picture->OnInsert)
                picture->OnInsert(picture->Code());
        });
    }
    more->setGeometry(strip->width() - EdgeGap - MoreButtonWidth, 0, MoreButtonWidth, strip->height());
    more->setVisible(!allFit);
    // Raised so that it stays above any picture lying beneath it.
    more->raise();
}

namespace {

// Builds its strip on the first show, then goes.
class TStripBuilder : public QObject {
public:
    TStripBuilder(QWidget* strip, uint8_t network, std::function<void(const std::string&)> insert)
        : QObject(strip), FStrip(strip), FNetwork(network), FInsert(std::move(insert)) {
        setObjectName(QStringLiteral("SmileyStripBuilder"));
        strip->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FStrip && (event->type() == QEvent::Show || event->type() == QEvent::ShowToParent)) {
            // The filter goes before building, so a second show event cannot build again before
            // deleteLater runs.
            FStrip->removeEventFilter(this);
            BuildSmileyStrip(FStrip, FNetwork, FInsert);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* FStrip;
    uint8_t FNetwork;
    std::function<void(const std::string&)> FInsert;
};

} // namespace

void BuildSmileyStripWhenShown(QWidget* strip, uint8_t network,
                               std::function<void(const std::string& code)> insert) {
    // A builder still waiting from an earlier call is removed, so only the latest network and
    // callback are built.
    for (QObject* waiting :
         strip->findChildren<QObject*>(QStringLiteral("SmileyStripBuilder"), Qt::FindDirectChildrenOnly))
        delete waiting;
    if (!strip->isHidden()) {
        BuildSmileyStrip(strip, network, insert);
        return;
    }
    new TStripBuilder(strip, network, std::move(insert));
}
