#pragma once
// The peer message: sixteen numbered fields "<0>[CV-MSG]</0><1>...</1>...<15>...</15>" on one
// line, between clients directly or through the server.
#include "net/CvComBasic.h"
#include "net/CvWireTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

struct TSender {
    int32_t ID = 0;
    std::string Name;
    std::string Address; // where the sender can be reached
    int32_t Port = 0;
    bool BehindFirewall = false;
    std::string Version;
    bool operator==(const TSender&) const = default;
};

struct TReceiver {
    int32_t ID = 0;
    std::string Address; // where the message was sent to
    int32_t Port = 0;
    bool BehindFirewall = false;
    std::string Version;
    bool operator==(const TReceiver&) const = default;
};

class TCVComMsg : public TCvComBasic {
public:
    TSender& Sender() { return FSender; }
    const TSender& Sender() const { return FSender; }
    TReceiver& Receiver() { return FReceiver; }
    const TReceiver& Receiver() const { return FReceiver; }

    // The raw number as it travels; Type() names it (a number without a name stays as it is).
    int16_t MsgType() const { return FMsgType; }
    void SetMsgType(int16_t value) { FMsgType = value; }
    TPeerMsg Type() const { return static_cast<TPeerMsg>(FMsgType); }
    void SetMsgType(TPeerMsg value) { FMsgType = static_cast<int16_t>(value); }
    const std::string& Text() const { return FText; }
    void SetText(std::string value) { FText = std::move(value); }
    int32_t Tag() const { return FTag; }
    void SetTag(int32_t value) { FTag = value; }
    const std::string& AddOn() const { return FAddOn; }
    void SetAddOn(std::string value) { FAddOn = std::move(value); }

    std::string ToText() const override;
    // Every field is read; an absent or malformed one takes its default (0, empty, false).
    void FromText(const std::string& line) override;

    // Only the message text travels escaped: "<" as "&lt" and ">" as "&gt", with no ";"; an "&"
    // that would be misread travels as "&amp" (EscapeWireText), so every text reads back exactly.
    static std::string EscapeText(std::string_view s);
    static std::string UnescapeText(std::string_view s);

private:
    TSender FSender;
    TReceiver FReceiver;
    int16_t FMsgType = 0;
    std::string FText;
    int32_t FTag = 0;
    std::string FAddOn;
};

// True when text holds the message marker and the closing tag of the last field.
bool IsCompleteMessage(std::string_view text);
