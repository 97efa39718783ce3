#include "shell/uSettingsApply.h"

#include "media/uAudioDevice.h"
#include "mediaui/uQtAudioDevice.h"
#include "net/CvClient.h"
#include "net/CvServiceConfig.h"
#include "net/CvWebProxy.h"
#include "settings/uSettings.h"
#include "shell/uAutostart.h"
#include "shell/uClientPorts.h"

#include <algorithm>

namespace {
// A stored device beyond the back end's list (unplugged, or the stored "none") opens the first.
int DeviceIndex(int stored, size_t count) {
    return stored >= 0 && static_cast<size_t>(stored) < count ? stored : 0;
}
} // namespace

void ApplySettings(const TSettings& settings, const std::string& execPath) {
    const TCommonSettings& c = settings.Common();
    TCvWebProxy proxy;
    proxy.Use = c.UseProxy && !c.ProxyHost.empty();
    proxy.Host = c.ProxyHost;
    proxy.Port = c.ProxyPort;
    proxy.BasicAuth = c.ProxyBasicAuth;
    proxy.User = c.ProxyUser;
    proxy.Password = c.ProxyPassword;
    SetWebProxy(proxy);
    TQtAudioDevices qt; // the messenger's devices, unless another back end is installed
    TAudioDevices* devices = TAudioDevices::Instance() ? TAudioDevices::Instance() : &qt;
    TAudioDevices::SetChosen(DeviceIndex(c.SoundInDeviceIndex, devices->InputNames().size()),
                             DeviceIndex(c.SoundOutDeviceIndex, devices->OutputNames().size()));
    SetAutostart(c.AutoStart, execPath);
}

void PrepareLogin(TCvClient& client, const TSettings& settings) {
    ApplyClientPorts(client, settings.Common());
    client.SetServiceConfig(TCvServiceConfig::LoadDeployment());
}

std::string ServiceLine(const TCvServiceConfig& service) {
    const TCvServiceEndpoint& d = service.PrimaryDirectory();
    return d.Host + ":" + std::to_string(d.Port);
}
