#include "shell/uGameSignIn.h"

#include "net/CvPhpRequest.h"
#include "net/CvStrTools.h"
#include "net/CvThreadResult.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cctype>

namespace {
constexpr const char* kTokenScript = "/php/gametoken.php";
constexpr int kTimeoutMs = 5000;
constexpr size_t kTokenLength = 32;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}
} // namespace

bool MaySendCredentials(const std::string& address) {
    const std::string lower = Lower(address);
    if (lower.rfind("https://", 0) == 0)
        return true;
    if (lower.rfind("http://", 0) != 0)
        return false;
    // The host: up to the port, path, query or fragment; without user information.
    std::string host = lower.substr(7, lower.find_first_of("/?#", 7) - 7);
    if (host.find('@') != std::string::npos)
        return false;
    if (host.rfind("[", 0) == 0)
        host = host.substr(0, host.find(']') + 1);
    else
        host = host.substr(0, host.find(':'));
    return host == "localhost" || host == "[::1]" ||
           (host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos);
}

std::string FetchGameToken(const std::string& webBase, uint32_t number, const std::string& password) {
    if (!MaySendCredentials(webBase))
        return {};
    TCvThreadResult result;
    TCvPHPRequest request(&result);
    request.SetURL(webBase + kTokenScript);
    request.SetTries(1);
    request.SetConnectTimeout(kTimeoutMs);
    request.SetReadTimeout(kTimeoutMs);
    request.SetMinLength(static_cast<int32_t>(kTokenLength));
    request.Params().push_back("nick=" + std::to_string(number));
    request.Params().push_back("pwd=" + UrlEncode(password, true));
    if (!request.Run())
        return {};
    const std::string token = Trim(result.Text());
    if (token.size() != kTokenLength || token.find_first_not_of("0123456789abcdef") != std::string::npos)
        return {};
    return token;
}
