#pragma once
// The numbers that travel in the records, by name: the type of a peer message (field 12) and the
// type of a request or reply (header field 2). The client, the service, colvane-cli and the tests
// all spell them from here. A type missing from a table is still a valid record: the receiver
// ignores what it does not know, so the records keep their raw numbers and these are the names
// of the ones this system speaks.
//
// Answers carry the answer in the type itself; the tables at the end map each answer type to the
// value the client's events pass on, and back, in one place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

enum class TPeerMsg : int16_t {
    ChatText = 0,
    TypingStarted = 1,
    TypingStopped = 2,
    ContactChanged = 3,       // the receiver asks the service for the sender's data again
    ContactStatusChanged = 5, // the same, sent when only the status changed
    IgnoreNotice = 10,
    UnignoreNotice = 11,
    Permissions = 12, // add-on: "1" or not for chat, voice call and webcam
    CallRequest = 20,
    CallDenied = 21,
    CallNotAuthorized = 22,
    CallUserInCall = 24,
    CallOkButTechnicalProbs = 25,
    CallOk = 26,
    CallEnd = 27,
    CamRequest = 28,
    CamOk = 29,
    CamOkButTechnicalProbs = 30,
    CamDenied = 31,
    CamNotAuthorized = 32,
    CamInvite = 33,
    CamInviteRejected = 34,
    CamDisconnect = 35,
    CamStopViewing = 36,
    FileOffer = 40, // add-on "name||size||0" (then "||token"), tag the port (negated when not reachable)
    FileDenied = 41,
    FileAccepted = 42, // tag the port, add-on a number of the caller's ("0"), then "||token" as offered
    FileBusy = 43,
    FileCancel = 44,
    FileUploadReady = 45,
    FileError = 46,
    FileTooBig = 47,
    DarkArmadaEvent = 175 // from the service only; text "kind|data|..."
};

enum class TRequestType : uint8_t {
    ContactData = 0,
    StatusPoll = 1,     // every contact's status
    SenderContacts = 2, // the pay-chat senders to show
    ContactList = 3,
    Announce = 4,     // the first request after the login
    ChangeStatus = 5, // the announcement again, with the new status
    Logoff = 6,
    BlockLists = 7,
    Ignore = 8,
    Unignore = 9,
    AddedByServer = 10, // from the service: contacts it put on the list
    OfflineMessages = 11,
    DeleteOfflineMessages = 12,
    StoreOfflineMessage = 13,
    AddContact = 14,
    ChangeContact = 15,
    DeleteContact = 16,
    AddGroup = 17,
    ChangeGroup = 18,
    DeleteGroup = 19,
    SearchUsers = 20,
    OwnNickname = 21,
    WebmasterID = 23,
    ForeignContacts = 24, // from the service; header field 1 names the network
    // The service's notice to a connection it is about to close because the same number logged
    // in on another one. Clients that do not know the type ignore it like any unknown reply.
    SessionReplaced = 98
};

// The answers to a voice call request.
enum class TCallRequestAnswer : uint8_t {
    caDenied,
    caNotAuthorized,
    caUserInCall,
    caOkButTechnicalProbs,
    caOk
};
// The answers to a webcam request or invitation.
enum class TCamAnswer : uint8_t {
    vaAsk4CamOk,
    vaAsk4CamOkButTechnicalProbs,
    vaDenied,
    vaNotAuthorized,
    vaInviteRejected
};
// The file-transfer notices.
enum class TFileSendEvents : uint8_t {
    fsDenied,
    fsOk,
    fsBusy,
    fsCancel,
    fsUploadReady,
    fsError,
    fsSizeToBig
};

template <class TAnswer> using TAnswerType = std::pair<TPeerMsg, TAnswer>;

inline constexpr TAnswerType<TCallRequestAnswer> CallAnswerTypes[] = {
    {TPeerMsg::CallDenied, TCallRequestAnswer::caDenied},
    {TPeerMsg::CallNotAuthorized, TCallRequestAnswer::caNotAuthorized},
    {TPeerMsg::CallUserInCall, TCallRequestAnswer::caUserInCall},
    {TPeerMsg::CallOkButTechnicalProbs, TCallRequestAnswer::caOkButTechnicalProbs},
    {TPeerMsg::CallOk, TCallRequestAnswer::caOk}};

inline constexpr TAnswerType<TCamAnswer> CamAnswerTypes[] = {
    {TPeerMsg::CamOk, TCamAnswer::vaAsk4CamOk},
    {TPeerMsg::CamOkButTechnicalProbs, TCamAnswer::vaAsk4CamOkButTechnicalProbs},
    {TPeerMsg::CamDenied, TCamAnswer::vaDenied},
    {TPeerMsg::CamNotAuthorized, TCamAnswer::vaNotAuthorized},
    {TPeerMsg::CamInviteRejected, TCamAnswer::vaInviteRejected}};

inline constexpr TAnswerType<TFileSendEvents> FileEventTypes[] = {
    {TPeerMsg::FileDenied, TFileSendEvents::fsDenied},
    {TPeerMsg::FileAccepted, TFileSendEvents::fsOk},
    {TPeerMsg::FileBusy, TFileSendEvents::fsBusy},
    {TPeerMsg::FileCancel, TFileSendEvents::fsCancel},
    {TPeerMsg::FileUploadReady, TFileSendEvents::fsUploadReady},
    {TPeerMsg::FileError, TFileSendEvents::fsError},
    {TPeerMsg::FileTooBig, TFileSendEvents::fsSizeToBig}};

// The answer a received type carries, none when the type is not one of the table's.
template <class TAnswer, size_t N>
constexpr std::optional<TAnswer> AnswerOfType(const TAnswerType<TAnswer> (&table)[N], TPeerMsg type) {
    for (const auto& [t, answer] : table)
        if (t == type)
            return answer;
    return std::nullopt;
}

// The type that carries an answer, none for a value the table does not hold.
template <class TAnswer, size_t N>
constexpr std::optional<TPeerMsg> TypeOfAnswer(const TAnswerType<TAnswer> (&table)[N], TAnswer answer) {
    for (const auto& [type, a] : table)
        if (a == answer)
            return type;
    return std::nullopt;
}
