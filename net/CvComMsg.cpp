/*
 * Writes a peer message as sixteen numbered fields in a fixed order and reads it back by cutting
 * each field out of a working copy in that same order. ToText and FromText must stay in step,
 * field for field. Only field 13, the message text, is escaped on write and unescaped on read.
 * Integer fields fall back to 0 and text fields to empty when absent. IsCompleteMessage is the
 * cheap test that a buffered text can be handed to FromText.
 */
#include "net/CvComMsg.h"

#include "net/CvStrTools.h"
#include "platform/TextCodec.h"

namespace {

constexpr std::string_view kMessageMarker = "<0>[CV-MSG]</0>";

// The tag is the bare field number and the value is appended as it stands, so field 12 with "7"
// gives "<12>7</12>".
void AddField(std::string& line, int field, std::string_view value) {
    const std::string number = std::to_string(field);
    line += '<';
    line += number;
    line += '>';
    line += value;
    line += "</";
    line += number;
    line += '>';
}

int32_t ExtractInt(std::string& work, const char* field) {
    return StrToIntDef(TCvComBasic::ExtractTag(work, field, "0"), 0);
}

std::string ExtractText(std::string& work, const char* field) {
    return TCvComBasic::ExtractTag(work, field, "");
}

// Only the number 1 reads as true; "0", an absent field or any other number such as "2" reads as
// false.
bool ExtractBool(std::string& work, const char* field) {
    return ExtractInt(work, field) == 1;
}

} // namespace

std::string TCVComMsg::EscapeText(std::string_view s) {
    return EscapeWireText(s);
}

std::string TCVComMsg::UnescapeText(std::string_view s) {
    return UnescapeWireText(s);
}

std::string TCVComMsg::ToText() const {
    std::string line;
    // The 160 bytes cover the tags and short numeric fields; longer address or version texts only
    // make the string grow once more.
    line.reserve(160 + FSender.Name.size() + FText.size() + FAddOn.size());
    AddField(line, 0, "[CV-MSG]");
    AddField(line, 1, std::to_string(FSender.ID));
    AddField(line, 2, FSender.Name);
    AddField(line, 3, FSender.Address);
    AddField(line, 4, std::to_string(FSender.Port));
    AddField(line, 5, FSender.BehindFirewall ? "1" : "0");
    AddField(line, 6, FSender.Version);
    AddField(line, 7, std::to_string(FReceiver.ID));
    AddField(line, 8, FReceiver.Address);
    AddField(line, 9, std::to_string(FReceiver.Port));
    AddField(line, 10, FReceiver.BehindFirewall ? "1" : "0");
    AddField(line, 11, FReceiver.Version);
    AddField(line, 12, std::to_string(FMsgType));
    AddField(line, 13, EscapeText(FText));
    AddField(line, 14, std::to_string(FTag));
    AddField(line, 15, FAddOn);
    return line;
}

void TCVComMsg::FromText(const std::string& line) {
    // Fields are cut out one by one in order, so that a value can never be taken for a later
    // field's tag.
    std::string work = line;
    // The marker field is cut out and thrown away without checking its value; since "<0>" is
    // matched as a whole tag, it cannot be confused with "<10>".
    ExtractTag(work, "0", "");
    FSender.ID = ExtractInt(work, "1");
    FSender.Name = ExtractText(work, "2");
    FSender.Address = ExtractText(work, "3");
    FSender.Port = ExtractInt(work, "4");
    FSender.BehindFirewall = ExtractBool(work, "5");
    FSender.Version = ExtractText(work, "6");
    FReceiver.ID = ExtractInt(work, "7");
    FReceiver.Address = ExtractText(work, "8");
    FReceiver.Port = ExtractInt(work, "9");
    FReceiver.BehindFirewall = ExtractBool(work, "10");
    FReceiver.Version = ExtractText(work, "11");
    // A type outside 16 bits is malformed, not a type of its low bits.
    const int32_t type = ExtractInt(work, "12");
    // For example "70000" reads as 0, while "-5" stays -5.
    FMsgType = type >= INT16_MIN && type <= INT16_MAX ? static_cast<int16_t>(type) : 0;
    // The escaped form is cut out first, so no "<" inside the text can be taken for a tag;
    // unescaping happens only afterwards.
    FText = UnescapeText(ExtractText(work, "13"));
    FTag = ExtractInt(work, "14");
    FAddOn = ExtractText(work, "15");
}

bool IsCompleteMessage(std::string_view text) {
    // Both parts may stand anywhere in text; their order is not checked.
    return text.find(kMessageMarker) != std::string_view::npos &&
           text.find("</15>") != std::string_view::npos;
}
