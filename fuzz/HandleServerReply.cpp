// Arbitrary records for the reply handler of a client whose lists are filled: every request reply
// and peer message type must leave the lists and the events consistent, whatever the values.
// The input is split into lines; each is handled as a record of the server connection.
#include "net/CvClient.h"
#include "net/CvComMsg.h"
#include "net/CvComRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string ContactList() {
    TCvComRequest r;
    r.SetRequestType(TRequestType::ContactList);
    TCvComStream& s = r.Stream();
    s.WriteInteger("GroupCount", 2);
    s.WriteInteger("GI_0", 1);
    s.WriteString("GN_0", "Contacts");
    s.WriteInteger("GR_0", 1);
    s.WriteInteger("GI_1", 2);
    s.WriteString("GN_1", "Work");
    s.WriteInteger("ConCount", 5);
    const int ids[] = {5, 6, 7, -42, 100001};
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        s.WriteInteger("CI_" + n, ids[i]);
        s.WriteInteger("CS_" + n, i % 3);
        s.WriteInteger("CG_" + n, 1 + i % 2);
        s.WriteString("CN_" + n, "Nick" + n);
        s.WriteString("CF_" + n, "11111000");
    }
    return r.ToText();
}

TCvClient& Client() {
    static TCvClient* client = [] {
        auto* c = new TCvClient();
        c->SetUserID(4711);
        // Every event reads what it is given, so a freed contact or group shows at once.
        c->OnReceiveContact = [](TCvContact& x) { (void)x.Nickname().size(); };
        c->OnDestroyContact = [](TCvContact& x) { (void)x.Nickname().size(); };
        c->OnReceiveContactGroup = [](TCvContactGroup& g) { (void)g.Name().size(); };
        c->OnDestroyContactGroup = [](TCvContactGroup& g) { (void)g.Name().size(); };
        c->OnContactOnline = [](TCvContact& x) { (void)x.AwayMessage().size(); };
        c->OnContactOffline = [](TCvContact& x) { (void)x.AwayMessage().size(); };
        c->OnContactStatusChanged = [](TCvContact& x) { (void)x.AwayMessage().size(); };
        c->OnReceiveMessage = [](int32_t, const std::string& a, const std::string& b, const std::string& d,
                                 int32_t) { (void)(a.size() + b.size() + d.size()); };
        c->OnReceiveOfflineMessage = [](int32_t, const std::string& t, TDateTime) { (void)t.size(); };
        c->OnSearchContactFound = [](int32_t, const std::string&, const std::string&, const std::string&,
                                     const std::string&, const std::string&, const std::string&, TDateTime,
                                     const std::string&, TCvContactStatus, bool) {};
        c->OnDarkArmadaEvent = [](int32_t, const std::vector<std::string>& d, TDateTime) { (void)d.size(); };
        c->OnFileSendRequest = [](int32_t, const std::string& f, uint32_t, int32_t, const std::string& t) {
            (void)(f.size() + t.size());
        };
        return c;
    }();
    return *client;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TCvClient& c = Client();
    static const std::string list = ContactList();
    c.HandleServerRecord(list);
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        c.HandleServerRecord(input.substr(start, end - start));
        start = end + 1;
    }
    // The lists stay usable after whatever came.
    for (size_t i = 0; i < c.Contacts().Count(); ++i)
        if (!c.Contacts().Items(i))
            abort();
    (void)c.Contacts().SenderIDs();
    (void)c.MainGroup();
    return 0;
}
