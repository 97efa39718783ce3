#pragma once
// What the program takes from the settings as soon as they are loaded or saved: the proxy of
// web requests, the sound devices of calls and the desktop's autostart entry. The rest takes
// effect where it is read: ports and the service at the next login, slide-in and window flags,
// fonts and backgrounds when the next chat opens or the next event comes, the webcam driver at
// the next transmission.
#include <string>

class TSettings;
class TCvClient;
class TCvServiceConfig;

void ApplySettings(const TSettings& settings, const std::string& execPath);
// Before a login: the ports of the settings and the service of "service.conf" as they are now.
void PrepareLogin(TCvClient& client, const TSettings& settings);
// The service a login starts from, for the login panel: "host:port".
std::string ServiceLine(const TCvServiceConfig& service);
