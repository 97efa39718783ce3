#pragma once
// The contacts whose webcam the user asked for and whose answer is still to come. An acceptance
// makes the chat open a viewer that connects to the address the service reports for the sender,
// so only the answer of a contact that was asked counts, once; any other answer is dropped.
// User-interface thread only.
#include <cstdint>
#include <set>

class TCamAsks {
public:
    void Asked(int32_t id) { FAsked.insert(id); }
    bool Waiting(int32_t id) const { return FAsked.count(id) > 0; }
    // True for the first answer of a contact that was asked; the ask is answered then.
    bool TakeAnswer(int32_t id) { return FAsked.erase(id) > 0; }
    void Clear() { FAsked.clear(); }

private:
    std::set<int32_t> FAsked;
};

// The program's one list.
TCamAsks& CamAsks();
