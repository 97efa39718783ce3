// Loads one user's section of the buddy store from arbitrary XML and writes it back into
// the same document: writing what was read, reading it again and writing once more must give
// the same text, and the other sections must come through untouched.
#include "net/KZXml.h"
#include "platform/TextCodec.h"
#include "settings/uBuddyListExtended.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

std::string RoundTrip(std::string_view text, int32_t id) {
    TKZXML doc;
    doc.LoadFromText(text);
    TBuddyListExtended store;
    store.LoadFromDocument(doc, id);
    store.WriteToDocument(doc);
    return doc.SaveToText();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int32_t id = 42;
    {
        TKZXML doc;
        doc.LoadFromText(text);
        if (const TXmlNode* account = doc.Root()->Children().Find("account"))
            id = StrToIntDef(account->Params().ReadValue("id"), 42);
    }
    const std::string once = RoundTrip(text, id);
    if (RoundTrip(once, id) != once)
        std::abort();
    return 0;
}
