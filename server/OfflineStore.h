#pragma once
// Offline messages: kept for a receiver within quotas per receiver and per sender (count and
// bytes), each message short enough for one line, handed out as replies a client always joins,
// and deleted only when the receiver's client confirms them.
#include "net/CvWireTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TServiceDb;

struct TOfflineLimits {
    size_t MaxText = 32 * 1024; // one message's text
    int MaxPerReceiver = 500;
    size_t MaxBytesPerReceiver = 2 * 1024 * 1024;
    int MaxPerSender = 100; // from one sender to one receiver
    size_t MaxBytesPerSender = 256 * 1024;
    // One reply stops growing past this size; a client joins records of four times its line.
    size_t ReplyBytes = 256 * 1024;
};

enum class TOfflineResult { orStored, orEmpty, orTooLong, orReceiverFull, orSenderFull, orFailed };

// kind: chat text or a game event; sent: when it was sent ("yyyy-mm-dd hh:nn:ss"), empty for now.
TOfflineResult StoreOfflineMessage(TServiceDb& db, uint32_t to, uint32_t from, const std::string& text,
                                   const TOfflineLimits& limits = {}, TPeerMsg kind = TPeerMsg::ChatText,
                                   const std::string& sent = {});
// Every message kept for the receiver, as offline-message replies of at most ReplyBytes (plus one
// message) each; at least one reply, with COUNT 0 when there is nothing.
std::vector<std::string> OfflineReplies(TServiceDb& db, uint32_t to, const TOfflineLimits& limits = {});
