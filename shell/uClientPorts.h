#pragma once
// The client's own ports come from the settings: the main port the local listener opens and the
// login announces and checks, and the webcam, file and voice ports the other parts listen on.
// Applied before every login, so a port changed in the settings takes effect at the next one and
// two users of one machine can each keep their own.
class TCvClient;
class TCommonSettings;

void ApplyClientPorts(TCvClient& client, const TCommonSettings& common);
