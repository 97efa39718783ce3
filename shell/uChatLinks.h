#pragma once
// The main window's links into the chat windows: their texts come from the language manager,
// their information boxes are the desktop's, and the slide-in manager takes the skin's accent
// colour and the desktop's work area.
class QWidget;
class TMultiLanguage;
class TSkinEngine;
class TSlideInManager;

// Connects the chat windows' text look-ups to the language manager; Disconnect before it goes.
void ConnectChatTexts(TMultiLanguage& language);
void DisconnectChatTexts();

// Sets up the slide-in manager of the main window: the gradient starts at the skin's accent colour.
void SetUpSlideIns(TSlideInManager& manager, const TSkinEngine& skin);
