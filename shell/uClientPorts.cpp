#include "shell/uClientPorts.h"

#include "net/CvClient.h"
#include "settings/uCommonSettings.h"

namespace {
// A stored value outside the port range keeps the client's current port.
void Apply(int32_t value, uint16_t current, void (TCvClient::*set)(uint16_t), TCvClient& client) {
    (client.*set)(value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : current);
}
} // namespace

void ApplyClientPorts(TCvClient& client, const TCommonSettings& common) {
    Apply(common.CmdPort, client.CvPort(), &TCvClient::SetCvPort, client);
    Apply(common.VideoPort, client.CvCamPort(), &TCvClient::SetCvCamPort, client);
    Apply(common.FileSendPort, client.CvFileSendPort(), &TCvClient::SetCvFileSendPort, client);
    Apply(common.AudioPort, client.CvAudioPort(), &TCvClient::SetCvAudioPort, client);
}
