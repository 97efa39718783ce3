#include "server/OfflineStore.h"

#include "net/CvComRequest.h"
#include "platform/DateTime.h"
#include "server/ServiceDb.h"

TOfflineResult StoreOfflineMessage(TServiceDb& db, uint32_t to, uint32_t from, const std::string& text,
                                   const TOfflineLimits& limits, TPeerMsg kind, const std::string& sent) {
    if (text.empty())
        return TOfflineResult::orEmpty;
    if (text.size() > limits.MaxText)
        return TOfflineResult::orTooLong;
    return db.WithDb([&](TSqlConnection* sql) {
        // Count and insert under one lock: two senders cannot both take the last place.
        const auto used = [&](bool fromSender) {
            TStatement st(sql, fromSender ? "SELECT COUNT(*), COALESCE(SUM(bytes), 0) "
                                            "FROM offline_messages WHERE to_number = ? AND from_number = ?"
                                          : "SELECT COUNT(*), COALESCE(SUM(bytes), 0) "
                                            "FROM offline_messages WHERE to_number = ?");
            st.Bind(1, to);
            if (fromSender)
                st.Bind(2, from);
            st.Step();
            return std::pair<int64_t, int64_t>{st.Int(0), st.Int(1)};
        };
        const auto [receiverCount, receiverBytes] = used(false);
        if (receiverCount >= limits.MaxPerReceiver ||
            static_cast<size_t>(receiverBytes) + text.size() > limits.MaxBytesPerReceiver)
            return TOfflineResult::orReceiverFull;
        const auto [senderCount, senderBytes] = used(true);
        if (senderCount >= limits.MaxPerSender ||
            static_cast<size_t>(senderBytes) + text.size() > limits.MaxBytesPerSender)
            return TOfflineResult::orSenderFull;
        TStatement st(sql, "INSERT INTO offline_messages (to_number, from_number, sent, text, kind, bytes) "
                           "VALUES (?, ?, ?, ?, ?, ?)");
        return st.Bind(1, to)
                       .Bind(2, from)
                       .Bind(3, sent.empty() ? FormatDateTimeIso(Now()) : sent)
                       .Bind(4, text)
                       .Bind(5, static_cast<int>(kind))
                       .Bind(6, static_cast<int64_t>(text.size()))
                       .Execute()
                   ? TOfflineResult::orStored
                   : TOfflineResult::orFailed;
    });
}

std::vector<std::string> OfflineReplies(TServiceDb& db, uint32_t to, const TOfflineLimits& limits) {
    std::vector<std::string> replies;
    TCvComStream items;
    int count = 0;
    const auto flush = [&] {
        TCvComRequest reply;
        reply.SetRequestType(TRequestType::OfflineMessages);
        reply.Stream().WriteInteger("COUNT", count);
        replies.push_back(reply.ToText() + items.Text());
        items = TCvComStream();
        count = 0;
    };
    db.WithDb([&](TSqlConnection* sql) {
        TStatement st(sql,
                      "SELECT id, from_number, sent, text, kind FROM offline_messages WHERE to_number = ? "
                      "ORDER BY id LIMIT ?");
        st.Bind(1, to).Bind(2, limits.MaxPerReceiver);
        while (st.Step()) {
            if (count > 0 && items.Text().size() >= limits.ReplyBytes)
                flush();
            const std::string i = std::to_string(count++);
            items.WriteString("MI_" + i, std::to_string(st.Int(0)));
            items.WriteString("FU_" + i, std::to_string(st.Int(1)));
            items.WriteString("CT_" + i, st.Text(2));
            items.WriteString("MT_" + i, st.Text(3));
            items.WriteString("MK_" + i, std::to_string(st.Int(4)));
        }
        return 0;
    });
    if (count > 0 || replies.empty())
        flush();
    return replies;
}
