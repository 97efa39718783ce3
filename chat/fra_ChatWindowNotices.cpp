// The chat frame's answers to the partner's requests from the transcript: a request's notice ends
// with Accept and Decline links that only this chat can make (its token and the notice's number),
// and a click runs the same action as the slide-in's buttons and the shortcuts.
#include "chat/fra_ChatWindow.h"

#include "chat/uChatText.h"
#include "chat/uNoticeLinks.h"

#include <QAction>

void TfraChatWindow::AnswerNotice(int kind, const QString& text) {
    const uint32_t notice = ++FNoticeCounter;
    FWaitingNotice[kind] = notice;
    const auto link = [&](bool yes, const char* ident, const char* def) {
        return NoticeLinkMarkup(FNoticeToken, {kind, yes, notice},
                                WideToAnsiRefs(Msg(ident, def).toStdU16String()));
    };
    // The shortcuts stay, named in the interface's language.
    QString keys = text;
    const QString ctrl = QLatin1Char('(') + Msg("KEY_CTRL", "Ctrl") + QLatin1Char('+');
    for (const char* name : {"(Strg+", "(Ctrl+"})
        keys.replace(QLatin1String(name), ctrl);
    SystemLine(keys, link(true, "NOTICE_ACCEPT", "Accept") + "&nbsp;&nbsp;&nbsp;" +
                         link(false, "NOTICE_DECLINE", "Decline"));
}

void TfraChatWindow::NoticeLinkClicked(const std::string& address) {
    TNoticeLink link;
    if (!ParseNoticeLink(address, FNoticeToken, link) || FWaitingNotice[link.Kind] != link.Notice)
        return;
    if (!RunAnswerAction(link.Kind, link.Yes))
        Notice("NOTICE_ALREADY_ANSWERED", "This request has already been answered.");
}

bool TfraChatWindow::RunAnswerAction(int noticeKind, bool yes) {
    QAction* a = nullptr;
    switch (noticeKind) {
    case 2:
        a = yes ? Act_AcceptCamInvite : Act_RejectCamInvite;
        break;
    case 3:
        a = yes ? Act_AllowCamRequest : Act_DenyCamRequest;
        break;
    case 4:
        a = yes ? Act_AcceptPhoneCall : Act_DenyPhoneCall;
        break;
    case 5:
        a = yes ? Act_AcceptFileSend : Act_DenyFileSend;
        break;
    default:
        return false;
    }
    if (!a->isEnabled())
        return false;
    a->trigger();
    return true;
}
