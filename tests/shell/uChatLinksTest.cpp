// The main window's links into the chat windows: texts from the active language file and the
// slide-ins' gradient from the skin's accent colour.
#include "shell/uChatLinks.h"

#include "chat/f_SlideIn.h"
#include "chat/uChatTexts.h"
#include "chat/uSlideInManager.h"
#include "platform/FileUtil.h"
#include "shell/uMultilanguage.h"
#include "shell/uSkins.h"
#include "support/TempFolder.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace {

TEST(ChatLinks, SlideInTextsComeFromTheLanguageFile) {
    TTempFolder folder;
    ASSERT_TRUE(
        WriteFileAtomic(folder.Path() + "deutsch.xml",
                        std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Colvane_language_file "
                                    "version=\"") +
                            TMultiLanguage::RequiredVersion +
                            "\"><GlobalTextAndMessages><Text Ident=\"SLIDE_IN_RECEIVE_PHONECALL\">Anruf von "
                            "[$NAME], annehmen?</Text></GlobalTextAndMessages></Colvane_language_file>"));
    TMultiLanguage language(folder.Path());
    ASSERT_TRUE(language.LoadLanguage("deutsch", TMultiLanguage::RequiredVersion));
    ConnectChatTexts(language);
    EXPECT_EQ(ChatMessage("HISTORY_FILE_NOT_FOUND", "Chat-History-Datei nicht gefunden!"),
              QStringLiteral("Chat-History-Datei nicht gefunden!"));

    TSkinEngine skin;
    ASSERT_TRUE(skin.LoadBuiltin(2));
    TSlideInManager manager;
    SetUpSlideIns(manager, skin);
    TfrmSlideIn* slideIn = manager.NewSlideIn();
    ASSERT_NE(slideIn, nullptr);
    EXPECT_EQ(manager.StartColor, skin.Colors().Highlight);
    slideIn->DisplayName = QStringLiteral("Max");
    slideIn->SetKind(SlideInCall);
    EXPECT_EQ(slideIn->lab_Text->text(), QStringLiteral("Anruf von Max, annehmen?"));
    DisconnectChatTexts();
    slideIn->SetKind(SlideInCall);
    EXPECT_EQ(slideIn->lab_Text->text(), QStringLiteral("Call from Max, accept call ?"));
}

} // namespace
