#pragma once
// gtest printers for the client's enumerations and records, so that a failed comparison reads
// "TCvContactStatus::csOnAway" or the record's wire text instead of raw bytes. gtest finds them by
// argument-dependent look-up: include this header in the tests that compare these types.
#include "net/CvClient.h"
#include "net/CvComMsg.h"
#include "net/CvContactStatus.h"
#include "net/CvContacts.h"
#include "net/CvFileTransfer.h"
#include "net/CvWireTypes.h"

#include <cstddef>
#include <ostream>
#include <string_view>

namespace cvtest {
// Prints "Type::name", the name taken from the comma-separated list at the value's place in
// values; a value outside the list prints as "Type::(number)".
template <class E, size_t N>
void PrintEnum(std::ostream* os, const char* type, E value, const E (&values)[N], std::string_view names) {
    *os << type << "::";
    for (size_t i = 0; i < N; ++i) {
        const size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        if (values[i] == value) {
            *os << name.substr(name.find_first_not_of(' '));
            return;
        }
        names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
    }
    *os << '(' << static_cast<long>(value) << ')';
}
} // namespace cvtest

#define CV_PRINT_ENUM(E, ...)                                                                                \
    inline void PrintTo(E value, std::ostream* os) {                                                         \
        using enum E;                                                                                        \
        static constexpr E values[] = {__VA_ARGS__};                                                         \
        cvtest::PrintEnum(os, #E, value, values, #__VA_ARGS__);                                              \
    }

CV_PRINT_ENUM(TCvContactStatus, csOffline, csSenderOff, csSenderOn, csOnline, csOnShortAway, csOnAway,
              csOnDND, csONInvisible)
CV_PRINT_ENUM(TClientError, ceNoInternet, ceGetServerListFailed, ceNoServer, ceIPcheckFailed,
              ceWrongUsernsameOrPassword, ceUsernotVerifyed, ceUserAccountLocked,
              ceConnect2ClientLoginServerFailed)
CV_PRINT_ENUM(TConnectionThreadError, teNoError, teReadLnException, teConnectionLost, teLoggedInElsewhere)
CV_PRINT_ENUM(TPeerMsg, ChatText, TypingStarted, TypingStopped, ContactChanged, ContactStatusChanged,
              IgnoreNotice, UnignoreNotice, Permissions, CallRequest, CallDenied, CallNotAuthorized,
              CallUserInCall, CallOkButTechnicalProbs, CallOk, CallEnd, CamRequest, CamOk,
              CamOkButTechnicalProbs, CamDenied, CamNotAuthorized, CamInvite, CamInviteRejected,
              CamDisconnect, CamStopViewing, FileOffer, FileDenied, FileAccepted, FileBusy, FileCancel,
              FileUploadReady, FileError, FileTooBig, DarkArmadaEvent)
CV_PRINT_ENUM(TRequestType, ContactData, StatusPoll, SenderContacts, ContactList, Announce, ChangeStatus,
              Logoff, BlockLists, Ignore, Unignore, AddedByServer, OfflineMessages, DeleteOfflineMessages,
              StoreOfflineMessage, AddContact, ChangeContact, DeleteContact, AddGroup, ChangeGroup,
              DeleteGroup, SearchUsers, OwnNickname, WebmasterID, ForeignContacts, SessionReplaced)
CV_PRINT_ENUM(TCallRequestAnswer, caDenied, caNotAuthorized, caUserInCall, caOkButTechnicalProbs, caOk)
CV_PRINT_ENUM(TCamAnswer, vaAsk4CamOk, vaAsk4CamOkButTechnicalProbs, vaDenied, vaNotAuthorized,
              vaInviteRejected)
CV_PRINT_ENUM(TFileSendEvents, fsDenied, fsOk, fsBusy, fsCancel, fsUploadReady, fsError, fsSizeToBig)
CV_PRINT_ENUM(TCvContactType, ctUnknown, ctColvane, ctICQ, ctMSN, ctYahoo, ctAOL)
namespace cvfile {
CV_PRINT_ENUM(TTransferResult, trComplete, trCancelled, trNoConnection, trBadBlock, trConnectionLost,
              trFileError)
} // namespace cvfile

#undef CV_PRINT_ENUM

// A peer message prints as the record it is on the wire.
inline void PrintTo(const TCVComMsg& msg, std::ostream* os) {
    *os << "TCVComMsg{" << msg.ToText() << '}';
}
