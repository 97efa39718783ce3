// Direct lines are taken only from an address the service reported for their sender: at once
// when it is known, after the service's answer when it is not, and never from another address.
#include "net/CvDirectGate.h"
#include "net/CvContacts.h"

#include <gtest/gtest.h>

namespace {

using TVerdict = TCvDirectGate::TVerdict;

// Builds a gate over four callbacks. The lookup yields the listed contact only for number 100025
// while BobListed is set. The ask callback records each number asked and returns ServiceReachable.
// The third callback records each delivered line, and the fourth is left null.
struct TGateFixture {
    TCvContact Bob;
    bool BobListed = true;
    std::vector<int32_t> Asked;
    std::vector<std::string> Delivered;
    bool ServiceReachable = true;
    TCvDirectGate Gate{{
        [this](int32_t id) -> const TCvContact* { return BobListed && id == 100025 ? &Bob : nullptr; },
        [this](int32_t id) {
            Asked.push_back(id);
            return ServiceReachable;
        },
        [this](const std::string& line) { Delivered.push_back(line); },
        nullptr,
    }};
    // The lookup compares only the number, so setting the contact's number after the gate is built
    // is enough.
    TGateFixture() { Bob.SetID(100025); }
};

TEST(CvDirectGate, ALineFromAReportedAddressIsTakenAtOnce) {
    TGateFixture f;
    f.Bob.SetExternalIP("10.0.0.7");
    // Admit returns a handle to an atomic verdict. When the contact already reports the line's
    // address, the line is delivered at once and the service is not asked.
    EXPECT_EQ(f.Gate.Admit(100025, "hello", "10.0.0.7")->load(), TVerdict::dvTaken);
    EXPECT_EQ(f.Delivered, std::vector<std::string>{"hello"});
    EXPECT_TRUE(f.Asked.empty());
}

TEST(CvDirectGate, AnUnknownAddressWaitsForTheServicesAnswer) {
    struct TCase {
        const char* Name;
        const char* Reported; // what the service reports for Bob before releasing
        TVerdict Expected;
    };
    for (const TCase& c : {TCase{"confirmed", "10.0.0.7", TVerdict::dvTaken},
                           TCase{"another address", "10.0.0.8", TVerdict::dvRefused}}) {
        SCOPED_TRACE(c.Name);
        TGateFixture f;
        const auto first = f.Gate.Admit(100025, "one", "10.0.0.7");
        // A second line from the same sender while the first is pending adds no second request.
        const auto second = f.Gate.Admit(100025, "two", "10.0.0.7");
        EXPECT_EQ(first->load(), TVerdict::dvPending);
        EXPECT_EQ(f.Asked, std::vector<int32_t>{100025}) << "asked once for both lines";
        f.Bob.SetExternalIP(c.Reported);
        // Release checks the address the contact reports now against every line held for that
        // sender and settles them all the same way.
        f.Gate.Release(100025);
        EXPECT_EQ(first->load(), c.Expected);
        EXPECT_EQ(second->load(), c.Expected);
        EXPECT_EQ(f.Delivered.size(), c.Expected == TVerdict::dvTaken ? 2u : 0u);
    }
}

TEST(CvDirectGate, ALineTheListenerGaveUpOnIsNotDeliveredLater) {
    TGateFixture f;
    const auto verdict = f.Gate.Admit(100025, "late", "10.0.0.7");
    // Settle moves a pending verdict to refused and returns true; Release then leaves that line
    // undelivered.
    EXPECT_TRUE(TCvDirectGate::Settle(verdict, TVerdict::dvRefused));
    f.Bob.SetExternalIP("10.0.0.7");
    f.Gate.Release(100025);
    EXPECT_EQ(verdict->load(), TVerdict::dvRefused);
    EXPECT_TRUE(f.Delivered.empty());
}

TEST(CvDirectGate, RefusedWithoutASenderNumberOrAServiceToAsk) {
    TGateFixture f;
    // Number 0 is refused without asking, and an unreachable service refuses at once.
    EXPECT_EQ(f.Gate.Admit(0, "x", "10.0.0.7")->load(), TVerdict::dvRefused);
    f.ServiceReachable = false;
    EXPECT_EQ(f.Gate.Admit(100025, "x", "10.0.0.7")->load(), TVerdict::dvRefused);
    EXPECT_TRUE(f.Delivered.empty());
}

TEST(CvDirectGate, ForgedLinesMakeABoundedNumberOfRequests) {
    // Every request is answered at once, as the service does for a number nobody lists.
    struct TCase {
        const char* Name;
        int32_t (*Claimed)(int i);
        size_t MaxAsked;
    };
    for (const TCase& c :
         {TCase{"one unknown sender", [](int) { return 4242; }, 1},
          TCase{"ever new senders", [](int i) { return 5000 + i; }, TCvDirectGate::MaxAsksPerMinute}}) {
        SCOPED_TRACE(c.Name);
        TGateFixture f;
        f.BobListed = false;
        for (int i = 0; i < 2000; ++i) {
            const size_t before = f.Asked.size();
            const auto verdict = f.Gate.Admit(c.Claimed(i), "forged", "10.0.0.66");
            // A release follows only when a new request was made, standing in for the service's
            // immediate answer.
            if (f.Asked.size() > before)
                f.Gate.Release(f.Asked.back());
            EXPECT_EQ(verdict->load(), TVerdict::dvRefused);
        }
        // A sender already answered is not asked again, so one forged number costs one request,
        // while new numbers stop at MaxAsksPerMinute within the test's run.
        EXPECT_EQ(f.Asked.size(), c.MaxAsked);
        EXPECT_TRUE(f.Delivered.empty());
    }
}

TEST(CvDirectGate, ReportedAddressesOutliveTheContactsChangeUntilTheLogOff) {
    TGateFixture f;
    f.Bob.SetExternalIP("10.0.0.7");
    f.Gate.NoteReported(f.Bob);
    f.Bob.SetExternalIP("0.0.0.0"); // logged off meanwhile
    // NoteReported keeps the address after the contact's own address changes.
    EXPECT_TRUE(f.Gate.IsReported(100025, "10.0.0.7"));
    const auto held = f.Gate.Admit(100025, "x", "10.0.0.9");
    f.Gate.Clear();
    // Clear refuses lines still held and forgets the kept addresses.
    EXPECT_EQ(held->load(), TVerdict::dvRefused);
    EXPECT_FALSE(f.Gate.IsReported(100025, "10.0.0.7"));
}

} // namespace
