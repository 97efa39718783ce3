#pragma once
// Links the game plug-in to the main window: its account, the client's game events, the browser,
// the window's sound player and message window, and the three commands of the games menu.
#include <memory>

class TDarkArmadaPlugin;
class TfrmMain;

std::unique_ptr<TDarkArmadaPlugin> ConnectDarkArmada(TfrmMain& main);
