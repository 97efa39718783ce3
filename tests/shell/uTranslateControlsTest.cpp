// Translating a window: which components take their texts from the language file, and the
// entries a first translation adds.
#include "shell/uTranslateControls.h"

#include "platform/FileUtil.h"
#include "shell/uMultilanguage.h"
#include "support/TempFolder.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// setText is called only when T has one: QWidget and QTreeWidget are created with no text.
template <class T> T* Named(QWidget* parent, const char* name, const QString& text = {}) {
    auto* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    if constexpr (requires { w->setText(text); })
        w->setText(text);
    return w;
}

// The file translates some texts and leaves tb_Tool, chk_Box, Act_Open and header column 0 without
// entries. lab_Keep has an entry but carries tag -1, and the dialog's label belongs to another
// window.
TEST(TranslateControls, TranslatesEveryTextOfTheWindowButLeavesTagMinusOneAndOtherWindowsAlone) {
    TTempFolder folder;
    ASSERT_TRUE(WriteFileAtomic(
        folder.Path() + "german.xml",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Colvane_language_file version=\"1.0.0.2\"><Forms>"
        "<Form Name=\"frmTest\"><Controls>"
        "<Control Ident=\"Act_Save\"><Caption>&amp;Speichern</Caption><Hint>Speichert alles</Hint></Control>"
        "<Control Ident=\"lab_Info\"><Caption>Zeile 1[$CRLF]Zeile 2</Caption></Control>"
        "<Control Ident=\"lab_Keep\"><Caption>Nie</Caption></Control>"
        "<Control Ident=\"cmd_Plain\"><Caption>Nie</Caption></Control>"
        "<Control Ident=\"mnuItem\"><Caption>Nie</Caption></Control>"
        "<Control Ident=\"lv_Files\"><Column_header_1>Gr\xF6\xDF"
        "e</Column_header_1></Control>"
        "</Controls></Form></Forms></Colvane_language_file>"));
    TMultiLanguage language(folder.Path());
    ASSERT_TRUE(language.LoadLanguage("german", TMultiLanguage::RequiredVersion));

    QWidget window;
    window.setObjectName(QStringLiteral("frmTest"));
    auto* save = new QAction(QStringLiteral("&Save"), &window);
    save->setObjectName(QStringLiteral("Act_Save"));
    // The hint comes out as the action's tool tip after translation.
    SetActionHint(save, QStringLiteral("Saves everything"));
    auto* open = new QAction(QStringLiteral("&Open"), &window);
    open->setObjectName(QStringLiteral("Act_Open"));
    auto* item = new QAction(QStringLiteral("Item"), &window);
    item->setObjectName(QStringLiteral("mnuItem"));
    auto* panel = Named<QWidget>(&window, "pan_Inner");
    QLabel* info = Named<QLabel>(panel, "lab_Info", QStringLiteral("Info"));
    QLabel* keep = Named<QLabel>(panel, "lab_Keep", QStringLiteral("Keep"));
    SetComponentTag(keep, -1);
    QToolButton* tool = Named<QToolButton>(panel, "tb_Tool", QStringLiteral("Tool"));
    QPushButton* plain = Named<QPushButton>(panel, "cmd_Plain", QStringLiteral("Plain"));
    QCheckBox* check = Named<QCheckBox>(panel, "chk_Box", QStringLiteral("Box"));
    auto* list = Named<QTreeWidget>(panel, "lv_Files");
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
    // A pop-up menu belongs to the window; a dialog inside it translates itself under its own name.
    auto* popup = new QMenu(&window);
    popup->setObjectName(QStringLiteral("popup_Test"));
    popup->addAction(item);
    auto* dialog = new QDialog(&window);
    QLabel* foreign = Named<QLabel>(dialog, "lab_Foreign", QStringLiteral("Foreign"));

    TranslateControls(language, &window);

    EXPECT_EQ(save->text(), QStringLiteral("&Speichern"));
    EXPECT_EQ(save->toolTip(), QStringLiteral("Speichert alles"));
    // The [$CRLF] marker in the file becomes a line break.
    EXPECT_EQ(info->text(), QStringLiteral("Zeile 1\nZeile 2"));
    EXPECT_EQ(tool->text(), QStringLiteral("Tool")); // no entry yet: its design text, now in the file
    // Column 0 has no entry and keeps its design text. Column 1's Latin-1 bytes in the ISO-8859-1
    // file come back as the expected Unicode characters.
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Gr\u00F6\u00DFe"));
    EXPECT_EQ(plain->text(), QStringLiteral("Nie"));
    // Reached through the pop-up menu, which belongs to the window, so the action is translated
    // under frmTest.
    EXPECT_EQ(item->text(), QStringLiteral("Nie"));
    EXPECT_EQ(check->text(), QStringLiteral("Box"));
    // Left as designed.
    EXPECT_EQ(keep->text(), QStringLiteral("Keep"));
    EXPECT_EQ(foreign->text(), QStringLiteral("Foreign"));

    // The texts the file lacked were added with their design texts; nothing for the rest.
    const std::string f = "frmTest";
    // The missing entries are added to the language in memory and also written to the file, as the
    // reload below shows.
    EXPECT_EQ(language.ControlText(f, "Act_Open", "x", "Caption"), "&Open");
    EXPECT_EQ(language.ControlText(f, "tb_Tool", "x", "Caption"), "Tool");
    EXPECT_EQ(language.ControlText(f, "lv_Files", "x", "Column_header_0"), "Name");
    TKZXML xml;
    ASSERT_TRUE(xml.LoadFromFile(folder.Path() + "german.xml"));
    const std::string text = xml.SaveToText();
    // Act_Open had no hint, so no Hint element is written for it.
    EXPECT_EQ(text.find("Act_Open\"><Hint>"), std::string::npos); // no hint, no entry
    EXPECT_NE(text.find("<Control Ident=\"chk_Box\"><Caption>Box</Caption>"), std::string::npos);
    // The dialog is translated under its own name, so nothing of it lands under frmTest.
    EXPECT_EQ(text.find("lab_Foreign"), std::string::npos);
    // lab_Keep's entry stays as it was: tag -1 leaves the file untouched as well as the label.
    EXPECT_EQ(text.find("<Control Ident=\"lab_Keep\"><Caption>Nie</Caption></Control>") != std::string::npos,
              true);
}

// A second language takes its defaults from the design, never from the first language, and a
// text the window set itself after the translation stays until the window sets it again.
TEST(TranslateControls, SwitchingLanguagesLooksUpTheDesignTextsAndTellsEveryWindow) {
    TTempFolder folder;
    ASSERT_TRUE(WriteFileAtomic(
        folder.Path() + "deutsch.xml",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Colvane_language_file version=\"1.0.0.2\"><Forms>"
        "<Form Name=\"frmTest\"><Controls>"
        "<Control Ident=\"frmTest\"><Caption>Fenster</Caption></Control>"
        "<Control Ident=\"cmd_Close\"><Caption>&amp;Schlie\xDF"
        "en</Caption></Control>"
        "<Control Ident=\"gb_Box\"><Caption>Rahmen</Caption></Control>"
        "<Control Ident=\"mnuMainView\"><Caption>&amp;Ansicht</Caption></Control>"
        "<Control Ident=\"lab_State\"><Caption>Bereit</Caption></Control>"
        "</Controls></Form></Forms></Colvane_language_file>"));
    // The English file has no entries, so every English text below has to come from the design.
    ASSERT_TRUE(WriteFileAtomic(folder.Path() + "english.xml",
                                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                "<Colvane_language_file version=\"1.0.0.2\"></Colvane_language_file>"));
    TMultiLanguage language(folder.Path());

    // Counts LanguageChange events, to check that switching languages tells the window.
    struct TWindow : QWidget {
        int Changes = 0;
        void changeEvent(QEvent* event) override {
            if (event->type() == QEvent::LanguageChange)
                ++Changes;
            QWidget::changeEvent(event);
        }
    } window;
    window.setObjectName(QStringLiteral("frmTest"));
    window.setWindowTitle(QStringLiteral("Window"));
    QPushButton* close = Named<QPushButton>(&window, "cmd_Close", QStringLiteral("&Close"));
    auto* box = new QGroupBox(QStringLiteral("Frame"), &window);
    box->setObjectName(QStringLiteral("gb_Box"));
    QLabel* state = Named<QLabel>(&window, "lab_State", QStringLiteral("Ready"));
    auto* menu = new QMenu(QStringLiteral("&View"), &window);
    menu->setObjectName(QStringLiteral("mnuMainView"));
    // The form's own caption comes from the entry whose Ident is the form name, frmTest.
    const auto shown = [&] {
        return QStringList{window.windowTitle(), close->text(), box->title(), menu->title(), state->text()};
    };

    ASSERT_TRUE(language.LoadLanguage("deutsch", TMultiLanguage::RequiredVersion));
    TranslateControls(language, &window);
    EXPECT_EQ(shown(),
              (QStringList{QStringLiteral("Fenster"), QStringLiteral("&Schlie\u00DFen"),
                           QStringLiteral("Rahmen"), QStringLiteral("&Ansicht"), QStringLiteral("Bereit")}));
    // Set after translating, so later switches must leave this text alone.
    state->setText(QStringLiteral("3 found")); // the window's own text from here on

    ASSERT_TRUE(language.LoadLanguage("english", TMultiLanguage::RequiredVersion));
    RetranslateOpenWindows(language);
    // One LanguageChange in total across the first translation and the switch.
    EXPECT_EQ(window.Changes, 1);
    // The German texts shown until now are not taken as defaults: each text falls back to what the
    // design set.
    EXPECT_EQ(shown(),
              (QStringList{QStringLiteral("Window"), QStringLiteral("&Close"), QStringLiteral("Frame"),
                           QStringLiteral("&View"), QStringLiteral("3 found")}));
    // The design texts are added to the English file as its new entries.
    EXPECT_EQ(language.ControlText("frmTest", "cmd_Close", "x", "Caption"), "&Close");
    EXPECT_EQ(language.ControlText("frmTest", "mnuMainView", "x", "Caption"), "&View");

    // The English words never reach the German file either.
    ASSERT_TRUE(language.LoadLanguage("deutsch", TMultiLanguage::RequiredVersion));
    RetranslateOpenWindows(language);
    // Back in German, the file's own words return, and the text the window set itself is still
    // kept.
    EXPECT_EQ(close->text(), QStringLiteral("&Schlie\u00DFen"));
    EXPECT_EQ(state->text(), QStringLiteral("3 found"));
}

} // namespace
