#include "server/PayChatWeb.h"

#include "platform/DateTime.h"
#include "platform/TextCodec.h"
#include "server/ServiceDb.h"
#include "server/ServiceLog.h"
#include "server/WebServer.h"

void InstallPayChatWeb(TWebServer& web, TServiceDb& db) {
    web.Route("/php/vavuve3.php", [&db](const THttpRequest& r) -> THttpResponse {
        const auto field = [&r](const char* name) {
            const auto it = r.Fields.find(name);
            return it == r.Fields.end() ? std::string() : it->second;
        };
        if (field("action") != "text")
            return {200, "text/plain", "0"};
        const int64_t sender = StrToInt64Def(field("sender_id"), 0);
        const std::string text = field("chat_text");
        if (sender <= 0 || text.empty())
            return {200, "text/plain", "0"};
        const bool stored = db.WithDb([&](sqlite3* sql) {
            TStatement st(sql,
                          "INSERT INTO paychat_texts (customer, sender, sent, text) VALUES (?, ?, ?, ?)");
            return st.Bind(1, field("c_id"))
                .Bind(2, -sender)
                .Bind(3, FormatDateTimeIso(Now()))
                .Bind(4, text)
                .Execute();
        });
        ServiceLog("pay-chat", "text for sender " + std::to_string(-sender) + (stored ? "" : " not stored"));
        return {200, "text/plain", stored ? "1" : "0"};
    });
}
