#include "server/PayChatWeb.h"

#include "platform/DateTime.h"
#include "platform/TextCodec.h"
#include "server/LoginGuard.h"
#include "server/ServiceDb.h"
#include "server/ServiceLog.h"
#include "server/WebServer.h"

#include <sodium.h>

namespace {
constexpr size_t kMaxChatText = 4096;
constexpr size_t kCustomerIdLength = 32;
constexpr double kCustomerIdDays = 1.0; // an identifier serves one day after the login

std::string NewCustomerId() {
    unsigned char random[kCustomerIdLength / 2];
    randombytes_buf(random, sizeof random);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : random) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The account a customer identifier was given to, or 0.
int64_t CustomerAccount(TServiceDb& db, const std::string& customer) {
    if (customer.size() != kCustomerIdLength)
        return 0;
    return db.WithDb([&](TSqlConnection* sql) -> int64_t {
        TStatement st(sql, "SELECT number FROM paychat_customers WHERE customer = ? AND issued >= ?");
        st.Bind(1, customer).Bind(2, FormatDateTimeIso(Now() - kCustomerIdDays));
        return st.Step() ? st.Int(0) : 0;
    });
}
} // namespace

void InstallPayChatWeb(TWebServer& web, TServiceDb& db, TLoginGuard& guard) {
    web.Route("/php/vavuve3.php", [&db, &guard](const THttpRequest& r) -> THttpResponse {
        const auto field = [&r](const char* name) {
            const auto it = r.Fields.find(name);
            return it == r.Fields.end() ? std::string() : it->second;
        };
        const std::string action = field("action");
        if (action == "anmeldung") {
            // The customer logs in with its Colvane number and password.
            const int64_t number = StrToInt64Def(field("nick"), 0);
            const uint32_t account = number > 0 && number <= UINT32_MAX ? static_cast<uint32_t>(number) : 0;
            std::string reason;
            const TLoginCheck check =
                guard.Check(account, field("pwd"), r.PeerAddress, TLoginStage::lsOther, &reason);
            if (check != TLoginCheck::lcOk) {
                ServiceLog(
                    "pay-chat",
                    "login of #" + std::to_string(account) + " from " + r.PeerAddress +
                        (check == TLoginCheck::lcThrottled ? " refused after repeated failures" : " failed"));
                return {200, "text/plain", "-1"};
            }
            const std::string customer = NewCustomerId();
            const bool stored = db.WithDb([&](TSqlConnection* sql) {
                TStatement st(sql,
                              "INSERT INTO paychat_customers (customer, number, issued) VALUES (?, ?, ?)");
                return st.Bind(1, customer).Bind(2, account).Bind(3, FormatDateTimeIso(Now())).Execute();
            });
            return {200, "text/plain", stored ? customer : "-1"};
        }
        if (action != "text")
            return {200, "text/plain", "0"};
        const std::string customer = field("c_id");
        const int64_t sender = StrToInt64Def(field("sender_id"), 0);
        const std::string text = field("chat_text");
        if (sender <= 0 || text.empty() || text.size() > kMaxChatText || CustomerAccount(db, customer) == 0) {
            ServiceLog("pay-chat",
                       "text from " + r.PeerAddress + " without a logged-in customer or too long");
            return {200, "text/plain", "0"};
        }
        const bool stored = db.WithDb([&](TSqlConnection* sql) {
            TStatement known(sql, "SELECT 1 FROM sender_contacts WHERE number = ?");
            known.Bind(1, -sender);
            if (!known.Step())
                return false;
            TStatement st(sql,
                          "INSERT INTO paychat_texts (customer, sender, sent, text) VALUES (?, ?, ?, ?)");
            return st.Bind(1, customer)
                .Bind(2, -sender)
                .Bind(3, FormatDateTimeIso(Now()))
                .Bind(4, text)
                .Execute();
        });
        ServiceLog("pay-chat", "text for sender " + std::to_string(-sender) + (stored ? "" : " not stored"));
        return {200, "text/plain", stored ? "1" : "0"};
    });
}
