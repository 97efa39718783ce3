#include "chat/uSmileyStrip.h"

#include "chat/uSmilies.h"
#include "platform/TextCodec.h"

#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QMovie>
#include <QPixmap>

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
    for (TSmileyStripPicture* old : strip->findChildren<TSmileyStripPicture*>(Qt::FindDirectChildrenOnly))
        delete old;
    const TSmilieList& table = SmilieTable(network);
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
        if (network == SmileyNetworkIcq && QFileInfo(file).isFile()) {
            auto* movie = new QMovie(file, QByteArray(), picture);
            picture->setMovie(movie);
            movie->start();
            width += 2;
        } else {
            picture->setPixmap(QPixmap::fromImage(image));
            width += network == SmileyNetworkColvane && image.width() <= 20 ? 4 : 2;
        }
        picture->setGeometry(i * 30 + 10, 0, width, 30);
        picture->show();
        ++count;
    }
    return count;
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
    for (QObject* waiting :
         strip->findChildren<QObject*>(QStringLiteral("SmileyStripBuilder"), Qt::FindDirectChildrenOnly))
        delete waiting;
    if (!strip->isHidden()) {
        BuildSmileyStrip(strip, network, insert);
        return;
    }
    new TStripBuilder(strip, network, std::move(insert));
}
