#pragma once
// The skin engine: a skin is a set of colours turned into a Qt style sheet for the whole
// program. Four skins are built in; more come from skin files (".skn", described in
// docs/SkinFiles.md). Every skin has a base colour, from which the colours it does not name
// are derived and which the buddy list's background is blended from. A component whose "Tag"
// is 99 is never skinned.
#include <QColor>
#include <QString>
#include <string>
#include <string_view>

struct TSkinColors {
    QColor Base;
    QColor Window;
    QColor Text;
    QColor Button;
    QColor ButtonText;
    QColor Highlight;
    QColor HighlightText;
    QColor Panel;
    QColor Edit;
};

// The colours a skin does not name, derived from its base colour.
TSkinColors SkinColorsFromBase(const QColor& base);

// Reads a skin file; false when it is unreadable, has no [Skin] section or no usable base
// colour. name gets the skin's "Name" (empty when it has none).
bool ReadSkinFile(const std::string& fileName, TSkinColors& colors, QString& name);
// A colour as a skin file writes it: "#RRGGBB", a colour name known to Qt ("steelblue"), or the
// settings files' colour text ("clNavy", "$00BBGGRR"). Invalid QColor when it is none of these.
QColor ParseSkinColor(std::string_view text);

// "DEF:" followed by the number of a built-in skin (the characters after the colon).
bool ParseBuiltinSkinValue(std::string_view value, int& index);
std::string BuiltinSkinValue(int index);

// Per colour channel: base + (white - base) * amount, rounded.
QColor BlendTowardsWhite(const QColor& base, double amount = 0.75);

class TSkinEngine {
public:
    static constexpr int BuiltinCount = 4;
    // "Mac-OS clone", "Smart silver", "Msn clone", "Brushed metal".
    static QString BuiltinName(int index);
    static TSkinColors BuiltinColors(int index);

    TSkinEngine();

    // Selects a built-in skin (false for a number outside 0 to 3) or a skin file; the skin is
    // applied once the engine is active.
    bool LoadBuiltin(int index);
    bool LoadFromFile(const std::string& fileName);

    bool Active() const { return FActive; }
    // Applies the skin to the whole program, or takes it away.
    void SetActive(bool active);
    // Applies the current skin again (after widgets were added or their "Tag" changed).
    void Reapply();

    const TSkinColors& Colors() const { return FColors; }
    QColor BaseColor() const { return FColors.Base; }
    // The built-in skin in use, -1 for a skin file.
    int BuiltinIndex() const { return FBuiltinIndex; }
    const QString& SkinName() const { return FName; }
    QString StyleSheet() const;

private:
    TSkinColors FColors;
    int FBuiltinIndex = -1;
    QString FName;
    bool FActive = false;
};
