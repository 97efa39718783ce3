/*
 * Writes a request as a three-field header followed by the stream's text. Reads it back by
 * splitting at the end of the header and handing the rest to the stream unparsed.
 * IsCompleteRequest decides when a buffered text may be parsed.
 */
#include "net/CvComRequest.h"

#include "platform/TextCodec.h"

namespace {
constexpr std::string_view kRequestMarker = "<0>[CV-REQ]</0>";
}

std::string TCvComRequest::ToText() const {
    std::string text(kRequestMarker);
    text += "<1>" + std::to_string(FNumber) + "</1>";
    text += "<2>" + std::to_string(FRequestType) + "</2>";
    text += Stream().Text();
    return text;
}

void TCvComRequest::FromText(const std::string& line) {
    const size_t p = line.find("</2");
    if (p == std::string::npos) {
        Stream().SetText(line);
        return;
    }
    // With "</2>" starting at p, p + 4 ends just past ">"; min keeps a line that stops right after
    // "</2" in range.
    const size_t cut = std::min(line.size(), p + 4);
    std::string header = line.substr(0, cut);
    ExtractTag(header, "0", "");
    // Values out of the field's range are read as not a number.
    const int64_t number = StrToInt64Def(ExtractTag(header, "1", "0"), 0);
    // Both "-1" and "4294967296" read as 0.
    FNumber = number >= 0 && number <= 0xFFFFFFFFll ? static_cast<uint32_t>(number) : 0;
    const int32_t type = StrToIntDef(ExtractTag(header, "2", "0"), 0);
    FRequestType = type >= 0 && type <= 255 ? static_cast<uint8_t>(type) : 0;
    Stream().SetText(line.substr(cut));
}

bool IsCompleteRequest(std::string_view text) {
    return !text.empty() && text.back() == '>' && text.find(kRequestMarker) != std::string_view::npos;
}
