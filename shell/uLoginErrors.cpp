#include "shell/uLoginErrors.h"

#include "net/CvServiceConfig.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <iterator>
#include <string>

namespace {

// By TClientError value: identifier and built-in default.
const TLoginErrorText kLoginErrors[] = {
    {"CV_LOGIN_FAILED_NOINTERNET", "Wahrscheinlich keine aktive Internetverbindung"},
    {"CV_LOGIN_FAILED_GETSVRLIST_ERR", "Fehler beim Abrufen der Liste der aktiven Kommunikationsserver!"},
    {"CV_LOGIN_FAILED_NO_ACTIVE_SVR", "Im Moment kein aktiver Kommunikationsserver verf\xFC"
                                      "gbar!"},
    {"INTERNET_IP_DETECTION_FAILED", "Ihre Internet-IP konnte nicht ermittelt werden![$CRLF]Bitte versuchen "
                                     "Sie es in ein paar Sekunden nochmal!"},
    {"CV_LOGIN_FAILED_LOGIN_INVALID", "Ihre Colvane-Nummer ist nicht g\xFC"
                                      "ltig/falsch oder Ihr Password ist falsch"},
    {"CV_LOGIN_FAILED_ACCOUNT_NOT_VERIFIED", "Account wurde noch nicht best\xE4"
                                             "tigt(eMails \xFC"
                                             "berpr\xFC"
                                             "fen)"},
    {"CV_LOGIN_FAILED_ACCOUNT_LOCKED", "Account wurde wurde gesperrt![$CRLF]Grund: [$NAME]"},
    {"CV_LOGIN_FAILED_CON2COMSVR", "Fehler beim Verbinden zum Kommunikationsserver aufgetreten!"},
    {"CV_LOGIN_FAILED_THROTTLED", "Too many failed logins, try again in [$NAME] seconds."},
};

const TLoginErrorText kServiceUnreachable = {
    "CV_LOGIN_FAILED_SERVICE_UNREACHABLE",
    "The Colvane service cannot be reached at the moment.[$CRLF]Please try again in a few minutes."};

bool IsLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

} // namespace

TLoginErrorText LoginErrorText(TClientError error, bool serviceOnly) {
    if (error == TClientError::ceNoInternet && serviceOnly)
        return kServiceUnreachable;
    const size_t code = static_cast<size_t>(error);
    return kLoginErrors[code < std::size(kLoginErrors) ? code : 0];
}

std::string ThrottleSeconds(const std::string& errorText) {
    const size_t at = errorText.find_first_of("0123456789");
    return at == std::string::npos ? std::string("60")
                                   : errorText.substr(at, errorText.find_first_not_of("0123456789", at) - at);
}

bool ServiceOnlyUnreachable(const TCvServiceConfig& config, bool networkUp) {
    return networkUp || IsLoopbackHost(config.PrimaryDirectory().Host) ||
           IsLoopbackHost(config.SecondaryDirectory().Host);
}

bool NetworkInterfaceUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool up = false;
    for (const ifaddrs* a = list; a && !up; a = a->ifa_next)
        up = a->ifa_addr && (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) &&
             !(a->ifa_flags & IFF_LOOPBACK) &&
             (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6);
    freeifaddrs(list);
    return up;
}
