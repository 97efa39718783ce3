// Translating a window: which components take their texts from the language file, and the
// entries a first translation adds.
#include "shell/uTranslateControls.h"

#include "TempFolder.h"
#include "platform/FileUtil.h"
#include "shell/uMultilanguage.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

template <class T> T* Named(QWidget* parent, const char* name, const QString& text = {}) {
    auto* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    if constexpr (requires { w->setText(text); })
        w->setText(text);
    return w;
}

TEST(TranslateControls, TranslatesActionsLabelsToolButtonsAndListColumnsButLeavesTagMinusOneAlone) {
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
    // Another window inside this one translates itself under its own name.
    auto* popup = new QMenu(&window);
    QLabel* foreign = Named<QLabel>(popup, "lab_Foreign", QStringLiteral("Foreign"));

    TranslateControls(language, &window);

    EXPECT_EQ(save->text(), QStringLiteral("&Speichern"));
    EXPECT_EQ(save->toolTip(), QStringLiteral("Speichert alles"));
    EXPECT_EQ(info->text(), QStringLiteral("Zeile 1\nZeile 2"));
    EXPECT_EQ(tool->text(), QStringLiteral("Tool")); // no entry yet: its design text, now in the file
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Gr\u00F6\u00DFe"));
    // Left as designed.
    EXPECT_EQ(keep->text(), QStringLiteral("Keep"));
    EXPECT_EQ(plain->text(), QStringLiteral("Plain"));
    EXPECT_EQ(item->text(), QStringLiteral("Item"));
    EXPECT_EQ(check->text(), QStringLiteral("Box"));
    EXPECT_EQ(foreign->text(), QStringLiteral("Foreign"));

    // The texts the file lacked were added with their design texts; nothing for the rest.
    const std::string f = "frmTest";
    EXPECT_EQ(language.ControlText(f, "Act_Open", "x", "Caption"), "&Open");
    EXPECT_EQ(language.ControlText(f, "tb_Tool", "x", "Caption"), "Tool");
    EXPECT_EQ(language.ControlText(f, "lv_Files", "x", "Column_header_0"), "Name");
    TKZXML xml;
    ASSERT_TRUE(xml.LoadFromFile(folder.Path() + "german.xml"));
    const std::string text = xml.SaveToText();
    EXPECT_EQ(text.find("Act_Open\"><Hint>"), std::string::npos); // no hint, no entry
    EXPECT_EQ(text.find("chk_Box"), std::string::npos);
    EXPECT_EQ(text.find("lab_Foreign"), std::string::npos);
    EXPECT_EQ(text.find("<Control Ident=\"lab_Keep\"><Caption>Nie</Caption></Control>") != std::string::npos,
              true);
}

} // namespace
