#pragma once
// The texts of a failed login, and the one rule behind the first of them: when no directory
// server of the service could be reached, the user is told that the internet is away only when
// the computer has no network at all; otherwise it is the service that cannot be reached.
#include "net/CvClient.h"

#include <string>

class TCvServiceConfig;

struct TLoginErrorText {
    const char* Ident;
    const char* Default;
};

// The text for a login error; serviceOnly turns "no internet" into "service unreachable".
TLoginErrorText LoginErrorText(TClientError error, bool serviceOnly);

// The seconds a throttled login must wait, from the client's error text ("60" when it names none).
std::string ThrottleSeconds(const std::string& errorText);

// Whether a service that could not be reached is the service's fault rather than the network's:
// its directory is on this computer, or a network interface other than the loopback is up.
bool ServiceOnlyUnreachable(const TCvServiceConfig& config, bool networkUp);

// Any network interface besides the loopback that is up and running with an address.
bool NetworkInterfaceUp();
