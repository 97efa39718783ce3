#include "shell/uSkins.h"

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"
#include "settings/uColors.h"
#include "settings/uIniFile.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <cmath>

namespace {

QString Css(const QColor& c) {
    return c.name(QColor::HexRgb);
}

struct TBuiltin {
    const char* Name;
    const char* Base;
    const char* Window;
    const char* Text;
    const char* Button;
    const char* Highlight;
    const char* Panel;
    const char* Edit;
};

constexpr TBuiltin kBuiltins[TSkinEngine::BuiltinCount] = {
    {"Mac-OS clone", "#c8ccd2", "#ececec", "#1d1d1f", "#fafafa", "#3478f6", "#e1e1e3", "#ffffff"},
    {"Smart silver", "#aab4be", "#e4e8ec", "#202830", "#d4dae0", "#5a7fa8", "#cdd4db", "#f8f9fa"},
    {"Msn clone", "#7a9ad6", "#eaf1fb", "#1e2b4a", "#d6e3f7", "#3d6cc0", "#c7d8f2", "#ffffff"},
    {"Brushed metal", "#8e9196", "#c9cbce", "#151618", "#b3b6ba", "#5b6470", "#a9acb0", "#e6e7e8"},
};

// A tick in the given colour as a picture file for the style sheet, which can fill a check box's
// indicator but not draw a tick of its own. One file per colour in a private folder of the run.
QString TickPicture(const QColor& colour) {
    static QTemporaryDir folder;
    if (!folder.isValid())
        return {};
    const QString path =
        folder.filePath(QStringLiteral("tick-%1.png").arg(colour.name(QColor::HexRgb).mid(1)));
    if (QFile::exists(path))
        return path;
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(4.5, 11.5);
    tick.lineTo(9, 16.5);
    tick.lineTo(17.5, 5.5);
    painter.drawPath(tick);
    painter.end();
    return image.save(path, "PNG") ? path : QString();
}

} // namespace

TSkinColors SkinColorsFromBase(const QColor& base) {
    TSkinColors c;
    c.Base = base;
    c.Window = BlendTowardsWhite(base, 0.85);
    c.Panel = BlendTowardsWhite(base, 0.6);
    c.Button = BlendTowardsWhite(base, 0.7);
    c.Edit = QColor(Qt::white);
    c.Highlight = base.darker(150);
    c.HighlightText = QColor(Qt::white);
    // Dark text on light backgrounds; the derived backgrounds are all light.
    c.Text = QColor(0x1a, 0x1a, 0x1a);
    c.ButtonText = c.Text;
    return c;
}

QColor ParseSkinColor(std::string_view text) {
    const std::string t = Trim(text);
    if (t.empty())
        return {};
    if (t[0] == '$' || SameText(t.substr(0, std::min<size_t>(2, t.size())), "cl")) {
        // The settings files' colour text: $00BBGGRR or a colour name.
        constexpr TColor kNone = -1;
        const TColor c = StringToColorDef(t, kNone);
        if (c == kNone || c < 0)
            return {};
        return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    }
    if (t[0] != '#' && !QColor::isValidColorName(QString::fromLatin1(t.c_str())))
        return {};
    QColor color = QColor::fromString(QString::fromLatin1(t.c_str()));
    if (color.isValid())
        color.setAlpha(255);
    return color;
}

bool ReadSkinFile(const std::string& fileName, TSkinColors& colors, QString& name) {
    std::string text;
    if (!ReadWholeFile(fileName, text))
        return false;
    TIniFile ini;
    ini.LoadFromText(text);
    if (!ini.SectionExists("Skin"))
        return false;
    const QColor base = ParseSkinColor(ini.ReadString("Skin", "Base", ""));
    if (!base.isValid())
        return false;
    TSkinColors result = SkinColorsFromBase(base);
    const struct {
        const char* Key;
        QColor TSkinColors::*Field;
    } keys[] = {{"Window", &TSkinColors::Window},       {"Text", &TSkinColors::Text},
                {"Button", &TSkinColors::Button},       {"ButtonText", &TSkinColors::ButtonText},
                {"Highlight", &TSkinColors::Highlight}, {"HighlightText", &TSkinColors::HighlightText},
                {"Panel", &TSkinColors::Panel},         {"Edit", &TSkinColors::Edit}};
    for (const auto& k : keys) {
        const QColor c = ParseSkinColor(ini.ReadString("Skin", k.Key, ""));
        if (c.isValid())
            result.*k.Field = c;
    }
    colors = result;
    name = QString::fromStdString(AnsiToUtf8(ini.ReadString("Skin", "Name", "")));
    return true;
}

bool ParseBuiltinSkinValue(std::string_view value, int& index) {
    if (value.size() < 4 || !SameText(value.substr(0, 4), "DEF:"))
        return false;
    index = StrToIntDef(Trim(value.substr(4)), -1);
    return true;
}

std::string BuiltinSkinValue(int index) {
    return "DEF:" + std::to_string(index);
}

QColor BlendTowardsWhite(const QColor& base, double amount) {
    auto channel = [amount](int v) { return static_cast<int>(std::lround(v + (255 - v) * amount)); };
    return QColor(channel(base.red()), channel(base.green()), channel(base.blue()));
}

QString TSkinEngine::BuiltinName(int index) {
    if (index < 0 || index >= BuiltinCount)
        return {};
    return QString::fromLatin1(kBuiltins[index].Name);
}

TSkinColors TSkinEngine::BuiltinColors(int index) {
    const TBuiltin& b = kBuiltins[index < 0 || index >= BuiltinCount ? 0 : index];
    TSkinColors c = SkinColorsFromBase(QColor(QString::fromLatin1(b.Base)));
    c.Window = QColor(QString::fromLatin1(b.Window));
    c.Text = QColor(QString::fromLatin1(b.Text));
    c.ButtonText = c.Text;
    c.Button = QColor(QString::fromLatin1(b.Button));
    c.Highlight = QColor(QString::fromLatin1(b.Highlight));
    c.Panel = QColor(QString::fromLatin1(b.Panel));
    c.Edit = QColor(QString::fromLatin1(b.Edit));
    return c;
}

TSkinEngine::TSkinEngine() : FColors(BuiltinColors(2)), FBuiltinIndex(2), FName(BuiltinName(2)) {}

bool TSkinEngine::LoadBuiltin(int index) {
    if (index < 0 || index >= BuiltinCount)
        return false;
    FColors = BuiltinColors(index);
    FBuiltinIndex = index;
    FName = BuiltinName(index);
    Reapply();
    return true;
}

bool TSkinEngine::LoadFromFile(const std::string& fileName) {
    TSkinColors colors;
    QString name;
    if (!ReadSkinFile(fileName, colors, name))
        return false;
    FColors = colors;
    FBuiltinIndex = -1;
    FName = name.isEmpty() ? QString::fromStdString(AnsiToUtf8(ExtractFileName(fileName))) : name;
    Reapply();
    return true;
}

void TSkinEngine::SetActive(bool active) {
    FActive = active;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(active ? StyleSheet() : QString());
}

void TSkinEngine::Reapply() {
    if (FActive)
        SetActive(true);
}

QString TSkinEngine::StyleSheet() const {
    const TSkinColors& c = FColors;
    const QString border = Css(c.Base.darker(125));
    QString s;
    s += QStringLiteral("QWidget { background-color: %1; color: %2; }\n").arg(Css(c.Window), Css(c.Text));
    s += QStringLiteral("QLabel, QCheckBox, QRadioButton { background-color: transparent; }\n");
    s += QStringLiteral("QLineEdit, QComboBox, QAbstractItemView, QTextEdit, QPlainTextEdit, QSpinBox "
                        "{ background-color: %1; color: %2; border: 1px solid %3; border-radius: 3px; "
                        "selection-background-color: %4; selection-color: %5; }\n")
             .arg(Css(c.Edit), Css(c.Text), border, Css(c.Highlight), Css(c.HighlightText));
    s += QStringLiteral("QLineEdit, QComboBox { padding: 2px 4px; }\n");
    s += QStringLiteral("QPushButton, QToolButton { background-color: %1; color: %2; border: 1px solid %3; "
                        "border-radius: 4px; padding: 3px 10px; }\n")
             .arg(Css(c.Button), Css(c.ButtonText), border);
    s += QStringLiteral("QToolButton { padding: 2px 4px; }\n");
    s += QStringLiteral("QToolButton[popupMode=\"2\"] { padding-right: 14px; }\n");
    s += QStringLiteral("QPushButton:hover, QToolButton:hover { background-color: %1; }\n")
             .arg(Css(BlendTowardsWhite(c.Highlight, 0.7)));
    s += QStringLiteral("QPushButton:pressed, QToolButton:pressed { background-color: %1; color: %2; }\n")
             .arg(Css(c.Highlight), Css(c.HighlightText));
    s += QStringLiteral("QPushButton:disabled, QToolButton:disabled { color: %1; }\n")
             .arg(Css(c.Text.lighter(250)));
    s += QStringLiteral("QGroupBox { border: 1px solid %1; border-radius: 5px; margin-top: 1.3em; "
                        "padding-top: 4px; }\n")
             .arg(border);
    s += QStringLiteral("QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }\n");
    // The buddy list's frame has no title and no border of its own.
    s += QStringLiteral("QGroupBox#gb_friends { margin-top: 0px; padding-top: 0px; border: none; }\n");
    // A check box is a box in the skin's colours at every state; ticked, it shows a drawn tick (a
    // filled box would read as a solid square, and the style's own box vanishes under the sheet).
    s += QStringLiteral("QCheckBox::indicator { width: 11px; height: 11px; border: 1px solid %1; "
                        "background-color: %2; border-radius: 2px; }\n")
             .arg(border, Css(c.Edit));
    const QString tick = TickPicture(c.Text);
    if (!tick.isEmpty())
        s += QStringLiteral("QCheckBox::indicator:checked { image: url(%1); }\n").arg(tick);
    s += QStringLiteral("QRadioButton::indicator { width: 11px; height: 11px; border: 1px solid %1; "
                        "background-color: %2; border-radius: 6px; }\n"
                        "QRadioButton::indicator:checked { background-color: %3; border: 3px solid %2; }\n")
             // The text colour marks the chosen button: the highlight of the grey skins is too pale.
             .arg(border, Css(c.Edit), Css(c.Text));
    s += QStringLiteral("QMenuBar, QStatusBar, QToolBar, #pan_Login, #pan_Stati { background-color: %1; }\n")
             .arg(Css(c.Panel));
    s += QStringLiteral("QMenu { background-color: %1; border: 1px solid %2; }\n").arg(Css(c.Window), border);
    s += QStringLiteral("QMenu::item { padding: 4px 20px; }\n");
    s +=
        QStringLiteral("QMenuBar::item:selected, QMenu::item:selected { background-color: %1; color: %2; }\n")
            .arg(Css(c.Highlight), Css(c.HighlightText));
    s += QStringLiteral("QMenu::item:disabled { color: %1; }\n").arg(Css(c.Text.lighter(250)));
    s += QStringLiteral("QProgressBar { border: 1px solid %1; border-radius: 3px; background-color: %2; }\n"
                        "QProgressBar::chunk { background-color: %3; }\n")
             .arg(border, Css(c.Edit), Css(c.Highlight));
    s += QStringLiteral("QStatusBar QLabel { background-color: transparent; }\n");
    // Components marked 99 keep the look of the platform: the palette the skin never touches.
    s += QStringLiteral("*[Tag=\"99\"] { background-color: palette(window); color: palette(window-text); "
                        "border: none; }\n");
    return s;
}
