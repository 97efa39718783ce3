#include "shell/uChatLinks.h"

#include "chat/uChatTexts.h"
#include "chat/uSlideInManager.h"
#include "shell/uMultilanguage.h"
#include "shell/uSkins.h"
#include "shell/uTranslateControls.h"

void ConnectChatTexts(TMultiLanguage& language) {
    TChatTexts& texts = ChatTexts();
    texts.Message = [&language](std::string_view ident, std::string_view def) {
        return language.MessageText(ident, def);
    };
    texts.Control = [&language](std::string_view form, std::string_view control, std::string_view def,
                                std::string_view key, std::string_view suffix) {
        return language.ControlText(form, control, def, key, suffix);
    };
    texts.Translate = [&language](QWidget* window) { TranslateControls(language, window); };
}

void DisconnectChatTexts() {
    ChatTexts() = TChatTexts();
}

void SetUpSlideIns(TSlideInManager& manager, const TSkinEngine& skin) {
    manager.StartColor = skin.Colors().Highlight;
    manager.AccentColor = [&skin] { return skin.Colors().Highlight; };
}
