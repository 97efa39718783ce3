// The skin engine: skin values, skin files, the base-colour blend and what a skin paints.
#include "shell/uSkins.h"

#include "platform/FileUtil.h"
#include "shell/uTranslateControls.h"
#include "support/TempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <gtest/gtest.h>

namespace {

// The cases pin the rounding down: a base of 0 gives 191 while 1, 2 and 3 already give 192, and
// white stays white.
TEST(Skins, BlendTowardsWhiteRoundsEachChannel) {
    struct Case {
        QColor Base;
        QColor Blended;
    };
    for (const Case& c :
         {Case{QColor(0, 0, 0), QColor(191, 191, 191)}, Case{QColor(255, 255, 255), QColor(255, 255, 255)},
          Case{QColor(122, 154, 214), QColor(222, 230, 245)}, Case{QColor(1, 2, 3), QColor(192, 192, 192)}})
        EXPECT_EQ(BlendTowardsWhite(c.Base), c.Blended) << c.Base.name().toStdString();
}

// The prefix is case-insensitive. "DEF:x" still counts as a built-in value, but it sets the index
// to -1 rather than leaving the previous 0. A file path that merely contains the prefix is not a
// built-in value.
TEST(Skins, BuiltinValuesReadTheNumberAfterTheColon) {
    int index = -1;
    EXPECT_TRUE(ParseBuiltinSkinValue("DEF:2", index));
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(ParseBuiltinSkinValue("def:0", index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(ParseBuiltinSkinValue("DEF:x", index));
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(ParseBuiltinSkinValue("/home/u/skins/DEF:1.skn", index));
    EXPECT_EQ(BuiltinSkinValue(3), "DEF:3");

    TSkinEngine engine;
    // Index 4 is expected to lie past the built-in skins, so loading it fails.
    EXPECT_FALSE(engine.LoadBuiltin(4));
    for (int i = 0; i < TSkinEngine::BuiltinCount; ++i) {
        EXPECT_TRUE(engine.LoadBuiltin(i));
        EXPECT_EQ(engine.BuiltinIndex(), i);
        EXPECT_EQ(engine.SkinName(), TSkinEngine::BuiltinName(i));
    }
    EXPECT_EQ(TSkinEngine::BuiltinName(0), QStringLiteral("Mac-OS clone"));
    EXPECT_EQ(TSkinEngine::BuiltinName(3), QStringLiteral("Brushed metal"));
}

TEST(Skins, SkinFilesNameTheirColoursAndDeriveTheRestFromTheBase) {
    TTempFolder folder;
    const std::string good = folder.Path() + "ocean.skn";
    // The file mixes CRLF line ends, a ';' comment, spaces around '=', named colours, '#' and '$'
    // notation and one unreadable value, all of which must be accepted.
    ASSERT_TRUE(WriteFileAtomic(good, "; a skin\r\n[Skin]\r\nName=Ocean\r\nBase=#3a6ea5\r\nText=clNavy\r\n"
                                      "Highlight = $000080FF\r\nPanel=steelblue\r\nEdit=not a colour\r\n"));
    TSkinColors colors;
    QString name;
    ASSERT_TRUE(ReadSkinFile(good, colors, name));
    EXPECT_EQ(name, QStringLiteral("Ocean"));
    EXPECT_EQ(colors.Base, QColor(0x3a, 0x6e, 0xa5));
    EXPECT_EQ(colors.Text, QColor(0, 0, 0x80));         // Windows colours are $00BBGGRR
    EXPECT_EQ(colors.Highlight, QColor(0xFF, 0x80, 0)); // ... so this one is orange
    EXPECT_EQ(colors.Panel, QColor(QStringLiteral("steelblue")));
    // An unreadable value falls back to the colour derived from the base, just as a key that is
    // left out (Window) does.
    EXPECT_EQ(colors.Edit, SkinColorsFromBase(colors.Base).Edit);
    EXPECT_EQ(colors.Window, SkinColorsFromBase(colors.Base).Window);

    struct Bad {
        const char* Name;
        const char* Text;
    };
    // The file is rejected without a [Skin] section, without a Base, with a malformed Base or with
    // binary content, and also when it is missing (below).
    for (const Bad& b : {Bad{"nosection.skn", "Base=#ffffff\n"}, Bad{"nobase.skn", "[Skin]\nText=#000000\n"},
                         Bad{"badbase.skn", "[Skin]\nBase=#12\n"}, Bad{"binary.skn", "\x01\x02[Skin\n"}}) {
        ASSERT_TRUE(WriteFileAtomic(folder.Path() + b.Name, b.Text));
        EXPECT_FALSE(ReadSkinFile(folder.Path() + b.Name, colors, name)) << b.Name;
    }
    EXPECT_FALSE(ReadSkinFile(folder.Path() + "missing.skn", colors, name));

    TSkinEngine engine;
    EXPECT_TRUE(engine.LoadFromFile(good));
    // A skin loaded from a file has no built-in index.
    EXPECT_EQ(engine.BuiltinIndex(), -1);
    EXPECT_EQ(engine.BaseColor(), QColor(0x3a, 0x6e, 0xa5));
}

TEST(Skins, AnActiveSkinPaintsTheProgramButNotAComponentTaggedNinetyNine) {
    TSkinEngine engine;
    ASSERT_TRUE(engine.LoadBuiltin(3));
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* skinned = new QFrame(&window);
    auto* kept = new QFrame(&window);
    // Tag 99 marks a component that the active skin must leave in the platform's colours.
    SetComponentTag(kept, 99);
    for (QFrame* f : {skinned, kept}) {
        f->setMinimumSize(40, 40);
        layout->addWidget(f);
    }
    window.resize(120, 60);
    const QColor platform = kept->palette().color(QPalette::Window);
    // The skin's window colour must differ from the platform's, or the two pixels below could not
    // tell skinned from unskinned.
    ASSERT_NE(platform, engine.Colors().Window);

    engine.SetActive(true);
    window.show();
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    const QColor skinnedPixel = image.pixelColor(skinned->geometry().center());
    const QColor keptPixel = image.pixelColor(kept->geometry().center());
    // The skin is switched off before the checks, so a failing expectation does not leave it
    // active for the tests that follow.
    engine.SetActive(false);

    EXPECT_EQ(skinnedPixel, engine.Colors().Window);
    EXPECT_EQ(keptPixel, platform);
    // The skin paints without setting an application-wide style sheet.
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

// A box shows in every built-in skin, ticked or not, and a ticked box shows a tick: what changes
// when the box is ticked is not the same in a mirror, as a filled square (with or without a ring)
// would be.
TEST(Skins, ACheckBoxShowsItsBoxAndATickedOneATickNotASquare) {
    TSkinEngine engine;
    for (int skin = 0; skin < TSkinEngine::BuiltinCount; ++skin) {
        ASSERT_TRUE(engine.LoadBuiltin(skin));
        engine.SetActive(true);
        QCheckBox box(QStringLiteral("Save password"));
        box.show();
        QApplication::processEvents();
        QStyleOptionButton option;
        option.initFrom(&box);
        // Only the indicator's rectangle is grabbed, so label text does not count as box pixels.
        const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        box.setChecked(false);
        const QImage off = box.grab(indicator).toImage();
        QSet<QRgb> offColours;
        for (int y = 0; y < off.height(); ++y)
            for (int x = 0; x < off.width(); ++x)
                offColours.insert(off.pixel(x, y));
        // At least two colours are needed for the unticked box to stand out from its background.
        EXPECT_GE(offColours.size(), 2) << "an unticked box is invisible in skin " << skin;
        box.setChecked(true);
        const QImage on = box.grab(indicator).toImage();
        // Switched off before the assertions below, which return early when they fail.
        engine.SetActive(false);
        ASSERT_EQ(on.size(), off.size());
        // inked grows to the bounding rectangle of every pixel that ticking changed; uniting with
        // the empty QRect at the start gives just the first pixel.
        QRect inked;
        for (int y = 0; y < on.height(); ++y)
            for (int x = 0; x < on.width(); ++x)
                if (on.pixel(x, y) != off.pixel(x, y))
                    inked |= QRect(x, y, 1, 1);
        ASSERT_FALSE(inked.isEmpty()) << "skin " << skin;
        // Each changed pixel is compared with its mirror across the middle of inked. A symmetric
        // mark such as a square matches itself, while a tick leaves more than four pixels unlike
        // their mirror.
        int unlike = 0;
        for (int y = inked.top(); y <= inked.bottom(); ++y)
            for (int x = inked.left(); x <= inked.right(); ++x)
                if (on.pixel(x, y) != on.pixel(inked.left() + inked.right() - x, y))
                    ++unlike;
        EXPECT_GT(unlike, 4) << "skin " << skin;
    }
}

} // namespace
