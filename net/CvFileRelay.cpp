#include "net/CvFileRelay.h"

#include "net/CvServiceConfig.h"

namespace cvfile {

std::string RelayFileName(int32_t sender, int32_t receiver, const std::string& name) {
    return std::to_string(sender) + "_2_" + std::to_string(receiver) + "_" + SafeFileName(name);
}

TRelayAccount RelayAccountFrom(const TCvServiceConfig& config) {
    TRelayAccount account;
    TCvServiceEndpoint endpoint;
    if (ParseServiceEndpoint(config.Value("ftp-relay"), account.Port, endpoint)) {
        account.Host = endpoint.Host;
        account.Port = endpoint.Port;
    }
    account.User = config.Value("ftp-user", account.User);
    account.Password = config.Value("ftp-password", account.Password);
    return account;
}

TCvFileRelay::TCvFileRelay(TRelayAccount account, TRelayProxy proxy)
    : FAccount(std::move(account)), FProxy(std::move(proxy)) {}

TCvFileRelay::~TCvFileRelay() = default;

// Placeholder until the FTP client lands: the relay is reported as unreachable.
TTransferResult TCvFileRelay::Upload(const std::string&, const std::string&) {
    FError = "the relay is not available";
    return TTransferResult::trNoConnection;
}

TTransferResult TCvFileRelay::Download(const std::string&, uint64_t, const std::string&, bool) {
    FError = "the relay is not available";
    return TTransferResult::trNoConnection;
}

void TCvFileRelay::Cancel() {
    FCancelled = true;
}

} // namespace cvfile
