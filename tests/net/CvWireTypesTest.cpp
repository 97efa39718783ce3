#include "net/CvWireTypes.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each answer must leave as the number peers already read it by and come back as itself: a row
// missing, doubled or renumbered in a table breaks calls, webcams or transfers with other clients.
template <class TAnswer, size_t N>
void ExpectBothWays(const TAnswerType<TAnswer> (&table)[N],
                    const std::vector<std::pair<int, TAnswer>>& wire) {
    for (const auto& [number, answer] : wire) {
        const auto type = static_cast<TPeerMsg>(number);
        EXPECT_EQ(TypeOfAnswer(table, answer), std::optional<TPeerMsg>(type)) << number;
        EXPECT_EQ(AnswerOfType(table, type), std::optional<TAnswer>(answer)) << number;
    }
    EXPECT_EQ(N, wire.size());
}

} // namespace

TEST(CvWireTypes, EachAnswerTravelsInItsOwnTypeAndReadsBackAsItself) {
    using A = TCallRequestAnswer;
    ExpectBothWays(CallAnswerTypes, {{21, A::caDenied},
                                     {22, A::caNotAuthorized},
                                     {24, A::caUserInCall},
                                     {25, A::caOkButTechnicalProbs},
                                     {26, A::caOk}});
    using V = TCamAnswer;
    ExpectBothWays(CamAnswerTypes, {{29, V::vaAsk4CamOk},
                                    {30, V::vaAsk4CamOkButTechnicalProbs},
                                    {31, V::vaDenied},
                                    {32, V::vaNotAuthorized},
                                    {34, V::vaInviteRejected}});
    using F = TFileSendEvents;
    ExpectBothWays(FileEventTypes, {{41, F::fsDenied},
                                    {42, F::fsOk},
                                    {43, F::fsBusy},
                                    {44, F::fsCancel},
                                    {45, F::fsUploadReady},
                                    {46, F::fsError},
                                    {47, F::fsSizeToBig}});
    // Types between the answers carry none.
    for (const TPeerMsg other : {TPeerMsg::CallRequest, static_cast<TPeerMsg>(23), TPeerMsg::CamInvite})
        EXPECT_FALSE(AnswerOfType(CallAnswerTypes, other) || AnswerOfType(CamAnswerTypes, other) ||
                     AnswerOfType(FileEventTypes, other));
}
