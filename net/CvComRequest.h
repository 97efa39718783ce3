#pragma once
// The request record: every request to the communication server and every structured reply.
// "<0>[CV-REQ]</0><1>Number</1><2>RequestType</2>" followed by the named values of the stream.
#include "net/CvComBasic.h"
#include "net/CvWireTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

class TCvComRequest : public TCvComSvrDlg {
public:
    uint32_t Number() const { return FNumber; }
    void SetNumber(uint32_t value) { FNumber = value; }
    // The raw number as it travels; Type() names it (a number without a name stays as it is).
    uint8_t RequestType() const { return FRequestType; }
    void SetRequestType(uint8_t value) { FRequestType = value; }
    TRequestType Type() const { return static_cast<TRequestType>(FRequestType); }
    void SetRequestType(TRequestType value) { FRequestType = static_cast<uint8_t>(value); }

    std::string ToText() const override;
    // The header runs up to the first "</2" and one character more; the rest is the stream.
    // A line without "</2" becomes the stream as a whole, the header fields keep their values.
    void FromText(const std::string& line) override;

private:
    uint32_t FNumber = 0;
    uint8_t FRequestType = 0;
};

// True when text holds the request marker and ends with ">".
bool IsCompleteRequest(std::string_view text);
