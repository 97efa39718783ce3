#pragma once
// A client component pointed at the local service of a test: its directory and web scripts, a free
// main port and a short connect time-out. Header-only, since only the test programs that link the
// client use it.
#include "support/LocalService.h"

#include "net/CvClient.h"
#include "net/CvServiceConfig.h"
#include "platform/TcpListener.h"

#include <memory>

inline std::unique_ptr<TCvClient> MakeServiceClient(const TLocalService& service, uint32_t user,
                                                    const WideString& password) {
    auto c = std::make_unique<TCvClient>();
    TCvServiceConfig config;
    config.SetPrimaryDirectory({"127.0.0.1", service.DirectoryPort()});
    config.SetSecondaryDirectory({});
    config.SetWebBase("http://127.0.0.1:" + std::to_string(service.WebPort()));
    c->SetServiceConfig(config);
    c->SetUserID(user);
    c->SetPassword(password);
    c->SetConnectTimeout(3000);
    c->SetCvPort(TTcpListener::UnusedPort());
    c->SetAppVersion("4.1.2.15");
    return c;
}
