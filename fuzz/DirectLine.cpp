// Lines another client sends to the local listener: anything that is not a peer message is
// refused, and a peer message is taken only from an address the service reported for its sender.
// The first input byte picks the peer address; the rest is split into lines.
#include "net/CvClient.h"
#include "net/CvComRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

TCvClient& Client() {
    static TCvClient* client = [] {
        auto* c = new TCvClient();
        c->SetUserID(4711);
        c->OnReceiveMessage = [](int32_t, const std::string& a, const std::string& b, const std::string& d,
                                 int32_t) { (void)(a.size() + b.size() + d.size()); };
        c->OnReceiveContact = [](TCvContact& x) { (void)x.Nickname().size(); };
        c->OnDestroyContact = [](TCvContact& x) { (void)x.Nickname().size(); };
        c->OnContactTyping = [](int32_t, bool) {};
        return c;
    }();
    return *client;
}

std::string Setup() {
    // Contact 5 was reported at 127.0.0.1, contact 6 at 10.0.0.6; contact 7 has no data yet.
    TCvComRequest r;
    r.SetRequestType(TRequestType::ContactList);
    r.Stream().WriteInteger("GroupCount", 1);
    r.Stream().WriteInteger("GI_0", 1);
    r.Stream().WriteInteger("GR_0", 1);
    r.Stream().WriteInteger("ConCount", 3);
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        r.Stream().WriteInteger("CI_" + n, 5 + i);
        r.Stream().WriteInteger("CS_" + n, 1);
    }
    return r.ToText();
}

std::string Data(int id, const char* ip) {
    TCvComRequest r;
    r.SetRequestType(TRequestType::ContactData);
    r.Stream().WriteInteger("ID", id);
    r.Stream().WriteString("CIP", ip);
    r.Stream().WriteString("OS", "1");
    r.Stream().WriteString("bFW", "0");
    return r.ToText();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    TCvClient& c = Client();
    static const std::string setup = Setup();
    static const std::string data5 = Data(5, "127.0.0.1");
    static const std::string data6 = Data(6, "10.0.0.6");
    c.HandleServerRecord(setup);
    c.HandleServerRecord(data5);
    c.HandleServerRecord(data6);
    static const char* const peers[] = {"127.0.0.1", "10.0.0.6", "192.0.2.1", ""};
    const std::string peer = peers[data[0] % 4];
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        if (!c.TakeDirectLine(input.substr(start, end - start), peer))
            break; // the listener drops the connection
        start = end + 1;
    }
    return 0;
}
