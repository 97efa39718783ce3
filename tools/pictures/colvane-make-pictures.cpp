// colvane-make-pictures: draws the pictures of the service's content folders, the smileys
// ("smilies/*.gif", some of them animated) and the chat backgrounds ("backgrounds/*.jpg"), from the
// Noto Color Emoji font (Debian package fonts-noto-color-emoji, SIL Open Font License 1.1).
//   colvane-make-pictures OUTPUT_FOLDER        (run with QT_QPA_PLATFORM=offscreen)
// The pictures are committed under server/content; run this only to make them anew.
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int SmileySize = 19;
constexpr const char* FontFile = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// ---- GIF89a ----------------------------------------------------------------------------------------

class TBitWriter {
public:
    void Put(int code, int bits) {
        FBuffer |= uint32_t(code) << FCount;
        FCount += bits;
        while (FCount >= 8) {
            FBytes.push_back(char(FBuffer & 0xFF));
            FBuffer >>= 8;
            FCount -= 8;
        }
    }
    std::string Finish() {
        if (FCount > 0)
            FBytes.push_back(char(FBuffer & 0xFF));
        return FBytes;
    }

private:
    uint32_t FBuffer = 0;
    int FCount = 0;
    std::string FBytes;
};

// LZW as GIF wants it: variable code size, a clear code when the table is full.
std::string LzwEncode(const std::vector<uint8_t>& pixels, int minCodeSize) {
    const int clear = 1 << minCodeSize, end = clear + 1;
    TBitWriter out;
    std::map<std::pair<int, uint8_t>, int> table;
    int next = end + 1, codeSize = minCodeSize + 1;
    out.Put(clear, codeSize);
    int prefix = -1;
    for (uint8_t pixel : pixels) {
        if (prefix < 0) {
            prefix = pixel;
            continue;
        }
        const auto it = table.find({prefix, pixel});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        out.Put(prefix, codeSize);
        if (next < 4096) {
            table[{prefix, pixel}] = next++;
            if (next > (1 << codeSize) && codeSize < 12)
                ++codeSize;
        } else {
            out.Put(clear, codeSize);
            table.clear();
            next = end + 1;
            codeSize = minCodeSize + 1;
        }
        prefix = pixel;
    }
    if (prefix >= 0)
        out.Put(prefix, codeSize);
    out.Put(end, codeSize);
    return out.Finish();
}

void PutWord(std::string& s, int v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}

// One frame as palette indexes: colours with fewer bits per channel until at most 255 remain,
// index 255 (or the first free one) transparent for pixels under half opacity.
struct TIndexedFrame {
    std::vector<QRgb> Palette;
    std::vector<uint8_t> Pixels;
    int Transparent = 0;
};

TIndexedFrame Quantize(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int shift = 0; shift <= 5; ++shift) {
        const uint32_t mask = (0xFFu << shift) & 0xFFu;
        std::map<QRgb, int> colors;
        TIndexedFrame frame;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qAlpha(p) < 128)
                    continue;
                const QRgb c = qRgb(qRed(p) & mask, qGreen(p) & mask, qBlue(p) & mask);
                colors.emplace(c, 0);
            }
        if (colors.size() > 255)
            continue;
        for (auto& [color, index] : colors) {
            index = int(frame.Palette.size());
            frame.Palette.push_back(color);
        }
        frame.Transparent = int(frame.Palette.size());
        frame.Palette.push_back(qRgb(255, 255, 255));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                frame.Pixels.push_back(
                    qAlpha(p) < 128
                        ? uint8_t(frame.Transparent)
                        : uint8_t(colors[qRgb(qRed(p) & mask, qGreen(p) & mask, qBlue(p) & mask)]));
            }
        return frame;
    }
    return {};
}

// frames: one picture, or the frames of an animation shown delayCs hundredths of a second each.
bool WriteGif(const QString& file, const std::vector<QImage>& frames, int delayCs) {
    const int w = frames[0].width(), h = frames[0].height();
    std::string gif = "GIF89a";
    PutWord(gif, w);
    PutWord(gif, h);
    gif += std::string("\x00\x00\x00", 3); // no global colour table
    if (frames.size() > 1)
        gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const QImage& image : frames) {
        const TIndexedFrame f = Quantize(image);
        if (f.Pixels.empty())
            return false;
        int bits = 1;
        while ((1 << bits) < int(f.Palette.size()))
            ++bits;
        // Graphic control: restore to background after the frame, transparency on.
        gif += std::string("\x21\xF9\x04", 3);
        gif.push_back(char((2 << 2) | 1));
        PutWord(gif, frames.size() > 1 ? delayCs : 0);
        gif.push_back(char(f.Transparent));
        gif.push_back('\0');
        gif.push_back('\x2C');
        PutWord(gif, 0);
        PutWord(gif, 0);
        PutWord(gif, w);
        PutWord(gif, h);
        gif.push_back(char(0x80 | (bits - 1)));
        for (int i = 0; i < (1 << bits); ++i) {
            const QRgb c = i < int(f.Palette.size()) ? f.Palette[size_t(i)] : qRgb(0, 0, 0);
            gif.push_back(char(qRed(c)));
            gif.push_back(char(qGreen(c)));
            gif.push_back(char(qBlue(c)));
        }
        const int minCodeSize = std::max(2, bits);
        gif.push_back(char(minCodeSize));
        const std::string data = LzwEncode(f.Pixels, minCodeSize);
        for (size_t pos = 0; pos < data.size(); pos += 255) {
            const size_t n = std::min<size_t>(255, data.size() - pos);
            gif.push_back(char(n));
            gif.append(data, pos, n);
        }
        gif.push_back('\0');
    }
    gif.push_back('\x3B');
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(gif.data(), qint64(gif.size())) == qint64(gif.size());
}

// ---- Drawing ---------------------------------------------------------------------------------------

QString Emoji(const std::vector<char32_t>& codePoints) {
    return QString::fromUcs4(codePoints.data(), qsizetype(codePoints.size()));
}

// The emoji drawn large and scaled down smoothly, moved, turned and scaled for animation frames.
QImage DrawEmoji(const QFont& font, const QString& emoji, int size, qreal dx = 0, qreal dy = 0,
                 qreal angle = 0, qreal scale = 1) {
    QImage big(136, 136, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    {
        QPainter p(&big);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                         QPainter::TextAntialiasing);
        p.setFont(font);
        QTransform t;
        t.translate(68 + dx * 136, 68 + dy * 136);
        t.rotate(angle);
        t.scale(scale, scale);
        t.translate(-68, -68);
        p.setTransform(t);
        p.drawText(QRect(0, 0, 136, 136), Qt::AlignCenter, emoji);
    }
    return big.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

enum class TMotion { None, Bounce, Sway, Wave, Pulse, Shake };

std::vector<QImage> Frames(const QFont& font, const QString& emoji, TMotion motion) {
    std::vector<QImage> frames;
    const int count = motion == TMotion::None ? 1 : 8;
    for (int i = 0; i < count; ++i) {
        const qreal phase = 2 * M_PI * i / count;
        switch (motion) {
        case TMotion::None:
            frames.push_back(DrawEmoji(font, emoji, SmileySize));
            break;
        case TMotion::Bounce:
            frames.push_back(
                DrawEmoji(font, emoji, SmileySize, 0, -0.18 * std::abs(std::sin(phase / 2)), 0, 0.8));
            break;
        case TMotion::Sway:
            frames.push_back(
                DrawEmoji(font, emoji, SmileySize, 0.06 * std::sin(phase), 0, 12 * std::sin(phase), 0.9));
            break;
        case TMotion::Wave:
            frames.push_back(DrawEmoji(font, emoji, SmileySize, 0, 0, 20 * std::sin(phase), 0.9));
            break;
        case TMotion::Pulse:
            frames.push_back(DrawEmoji(font, emoji, SmileySize, 0, 0, 0, 0.8 + 0.15 * std::sin(phase)));
            break;
        case TMotion::Shake:
            frames.push_back(DrawEmoji(font, emoji, SmileySize, 0.05 * std::sin(2 * phase), 0, 0, 0.9));
            break;
        }
    }
    return frames;
}

struct TSmiley {
    const char* Name;
    std::vector<char32_t> Emoji;
    TMotion Motion = TMotion::None;
};

std::vector<TSmiley> Smileys() {
    std::vector<TSmiley> list = {
        // The Colvane smileys.
        {"smile", {0x1F642}},
        {"razz", {0x1F61B}},
        {"roll", {0x1F644}},
        {"lol", {0x1F602}, TMotion::Shake},
        {"love", {0x1F60D}, TMotion::Pulse},
        {"rotwerd", {0x1F633}},
        {"grin", {0x1F601}},
        {"cool", {0x1F60E}},
        {"piep", {0x1F92A}},
        {"wink", {0x1F609}},
        {"rauch", {0x1F6AC}},
        {"sad", {0x1F641}},
        {"wow", {0x1F62E}},
        {"kratz", {0x1F914}},
        {"flower", {0x1F339}},
        {"knuddel", {0x1F917}},
        {"peitsch", {0x1F3C7}},
        {"boese", {0x1F620}},
        {"autsch", {0x1F915}},
        {"respekt", {0x1F647}},
        {"nixweiss", {0x1F937}},
        {"schreck", {0x1F631}},
        {"devil", {0x1F608}},
        {"angel", {0x1F607}},
        {"sunshine", {0x1F31E}, TMotion::Wave},
        {"boese2", {0x1F621}},
        {"boese3", {0x1F47F}},
        {"boese4", {0x1F92C}},
        {"boese5", {0x1F624}},
        {"angry", {0x1F63E}},
        {"rambo", {0x1FA96}},
        {"amok", {0x1F92F}},
        {"love2", {0x1F495}, TMotion::Pulse},
        {"kiss", {0x1F618}},
        {"kiss2", {0x1F48B}},
        {"kiss3", {0x1F61A}},
        {"bounce", {0x1F3C0}, TMotion::Bounce},
        {"dance", {0x1F483}, TMotion::Sway},
        {"ghost", {0x1F47B}, TMotion::Sway},
        {"welcome", {0x1F44B}, TMotion::Wave},
        {"goodnight", {0x1F634}},
        {"dafuer", {0x1F44D}},
        {"dagegen", {0x1F44E}},
        {"fuckyou", {0x1F595}},
        {"fuckme", {0x1F60F}},
        {"shit", {0x1F4A9}},
        {"birthday", {0x1F382}},
        {"birthday2", {0x1F381}},
        {"kotz", {0x1F92E}},
        {"ficken", {0x1F346}},
        {"wichs", {0x1F4A6}},
        {"fuck", {0x1F62B}},
        {"blasen", {0x1F388}, TMotion::Bounce},
        // The ten extra Colvane pictures ":c1:" to ":c10:".
        {"c1", {0x1F431}},
        {"c2", {0x1F436}},
        {"c3", {0x1F438}},
        {"c4", {0x1F435}},
        {"c5", {0x1F98A}},
        {"c6", {0x1F43C}},
        {"c7", {0x1F427}},
        {"c8", {0x1F422}},
        {"c9", {0x1F984}},
        {"c10", {0x1F41D}},
        // ICQ, by file number.
        {"icq_1", {0x1F642}},
        {"icq_2", {0x1F641}},
        {"icq_3", {0x1F609}},
        {"icq_4", {0x1F61B}},
        {"icq_5", {0x1F61C}},
        {"icq_6", {0x1F622}},
        {"icq_7", {0x1F61A}},
        {"icq_8", {0x1F618}},
        {"icq_9", {0x1F61E}},
        {"icq_10", {0x1F607}},
        {"icq_11", {0x1F910}},
        {"icq_12", {0x1F615}},
        {"icq_13", {0x1F620}},
        {"icq_14", {0x1F600}},
        {"icq_15", {0x1F610}},
        {"icq_16", {0x1F632}},
        {"icq_17", {0x1F60E}},
        {"icq_18", {0x1F3A7}},
        {"icq_19", {0x1F62A}},
        {"icq_20", {0x1F92D}},
        {"icq_21", {0x270B}},
        {"icq_22", {0x1F48F}},
        {"icq_23", {0x1F608}},
        {"icq_24", {0x1F339}},
        {"icq_25", {0x1F4A3}},
        {"icq_26", {0x1F44D}},
        {"icq_27", {0x1F37A}},
        {"icq_28", {0x1F970}, TMotion::Pulse},
    };
    // MSN, in table order.
    const std::vector<std::vector<char32_t>> msn = {
        {0x1F642},        {0x1F600},         {0x1F62E},         {0x1F61B},         {0x1F609},
        {0x1F641},        {0x1F62C},         {0x1F620},         {0x1F913},         {0x1F622},
        {0x1F616},        {0x1F633},         {0x1F610},         {0x1F92B},         {0x1F910},
        {0x1F60E},        {0x1F973},         {0x1F607},         {0x1F922},         {0x1F519},
        {0x1F608},        {0x1F44D},         {0x1F44E},         {0x1F467},         {0x1F466},
        {0x2764, 0xFE0F}, {0x1F494},         {0x1F48B},         {0x1F4F7},         {0x1F381},
        {0x26D3, 0xFE0F}, {0x1F339},         {0x1F940},         {0x1F378},         {0x1F37A},
        {0x2615},         {0x1F382},         {0x1F355},         {0x1F963},         {0x1F4AC},
        {0x1F431},        {0x1F40C},         {0x1F411},         {0x1F422},         {0x1F436},
        {0x1F987},        {0x2753},          {0x1FAC2},         {0x1F917},         {0x1F37D, 0xFE0F},
        {0x1F4A1},        {0x1F3B5},         {0x1F3DD, 0xFE0F}, {0x1F319},         {0x2B50},
        {0x1F308},        {0x2600, 0xFE0F},  {0x26A1},          {0x1F327, 0xFE0F}, {0x2602, 0xFE0F},
        {0x1F4BB},        {0x1F4F1},         {0x1F4DE},         {0x1F4E7},         {0x2708, 0xFE0F},
        {0x1F697},        {0x1F39E, 0xFE0F}, {0x23F0},          {0x26BD},          {0x1F6AC},
        {0x1F91E},        {0x1F64C},         {0x1F3AE},         {0x1F4B0}};
    static std::vector<std::string> names;
    names.reserve(msn.size());
    for (size_t k = 0; k < msn.size(); ++k) {
        const std::string number = std::to_string(k + 1);
        names.push_back("msn_" + std::string(3 - number.size(), '0') + number);
        list.push_back({names.back().c_str(), msn[k], k == 25 ? TMotion::Pulse : TMotion::None});
    }
    return list;
}

// A background: a soft gradient with a loose pattern of large, faint emoji.
QImage Background(const QFont& font, QColor top, QColor bottom,
                  const std::vector<std::vector<char32_t>>& motifs, quint32 seed) {
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 0, 480);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.fillRect(image.rect(), gradient);
    QRandomGenerator random(seed);
    p.setOpacity(0.22);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const QString emoji = Emoji(motifs[size_t(random.bounded(int(motifs.size())))]);
            const int size = 56 + random.bounded(40);
            const QImage picture = DrawEmoji(font, emoji, size, 0, 0, random.bounded(50) - 25);
            p.drawImage(x * 110 + random.bounded(30) - 10, y * 100 + random.bounded(30) - 10, picture);
        }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: colvane-make-pictures OUTPUT_FOLDER\n");
        return 2;
    }
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(FontFile));
    if (id < 0) {
        std::fprintf(stderr, "cannot load %s (apt-get install fonts-noto-color-emoji)\n", FontFile);
        return 1;
    }
    QFont font(QFontDatabase::applicationFontFamilies(id).value(0));
    font.setPixelSize(109);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("smilies"));
    out.mkpath(QStringLiteral("backgrounds"));
    int failures = 0;
    for (const TSmiley& s : Smileys()) {
        const QString file = out.filePath(QStringLiteral("smilies/%1.gif").arg(QString::fromLatin1(s.Name)));
        if (!WriteGif(file, Frames(font, Emoji(s.Emoji), s.Motion), 12)) {
            std::fprintf(stderr, "failed: %s\n", s.Name);
            ++failures;
        }
    }
    struct TBackground {
        const char* Name;
        QColor Top, Bottom;
        std::vector<std::vector<char32_t>> Motifs;
    };
    const TBackground backgrounds[] = {
        {"vanessa",
         QColor(255, 236, 242),
         QColor(246, 214, 232),
         {{0x1F469, 0x200D, 0x1F9B0}, {0x1F338}, {0x1F48C}}},
        {"girl", QColor(240, 236, 255), QColor(222, 214, 250), {{0x1F467}, {0x1F380}, {0x2B50}}},
        {"fruits",
         QColor(255, 248, 226),
         QColor(255, 232, 200),
         {{0x1F353}, {0x1F34A}, {0x1F347}, {0x1F34B}}},
        {"flower", QColor(236, 250, 238), QColor(214, 240, 222), {{0x1F338}, {0x1F337}, {0x1F33C}}},
        {"flower2", QColor(255, 252, 230), QColor(244, 238, 204), {{0x1F33B}, {0x1F33C}, {0x1F341}}},
    };
    quint32 seed = 7;
    for (const TBackground& b : backgrounds) {
        const QImage image = Background(font, b.Top, b.Bottom, b.Motifs, seed++);
        if (!image.save(out.filePath(QStringLiteral("backgrounds/%1.jpg").arg(QString::fromLatin1(b.Name))),
                        "JPEG", 80))
            ++failures;
    }
    QImage noImage(96, 96, QImage::Format_RGB32);
    noImage.fill(QColor(232, 232, 232));
    {
        QPainter p(&noImage);
        p.setOpacity(0.5);
        p.drawImage(16, 16, DrawEmoji(font, Emoji({0x1F464}), 64));
    }
    if (!noImage.save(out.filePath(QStringLiteral("backgrounds/noimage.jpg")), "JPEG", 85))
        ++failures;
    return failures == 0 ? 0 : 1;
}
