// A file offer's or acceptance's add-on from another client: a name that survives must be one
// plain file name, and a token that survives must be one.
#include "net/CvFileTransfer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string addOn(reinterpret_cast<const char*>(data), size);
    const cvfile::TFileAcceptance acceptance = cvfile::ParseFileAcceptance(addOn);
    if (!acceptance.Token.empty() && !cvfile::IsTransferToken(acceptance.Token))
        abort();
    cvfile::TFileOffer offer;
    if (!cvfile::ParseFileOffer(addOn, offer))
        return 0;
    const std::string& n = offer.Name;
    if (n.empty() || n == "." || n == ".." || n.size() > cvfile::kMaxNameBytes ||
        n.find_first_of("/\\") != std::string::npos)
        abort();
    for (const char ch : n)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            abort();
    if (offer.Size == 0 || offer.Size > cvfile::kMaxFileSize)
        abort();
    if (!offer.Token.empty() && !cvfile::IsTransferToken(offer.Token))
        abort();
    return 0;
}
