// The chat frame's history: the switch beside the History button, the last messages of the file
// shown when the chat opens, and the word to the user when the file cannot be opened.
#include "chat/fra_ChatWindow.h"

#include "chat/uChatWritter.h"
#include "settings/uHistoryFile.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>

namespace {
// Messages of the file shown when a chat opens; more belong in the history viewer.
constexpr size_t kEarlierMessages = 10;
} // namespace

void TfraChatWindow::CreateHistorySwitch(QHBoxLayout* buttons) {
    chk_History = new QCheckBox(pan_Message);
    chk_History->setObjectName(QStringLiteral("chk_History"));
    chk_History->setText(QStringLiteral("Keep history"));
    chk_History->setEnabled(false); // until there is a partner with a history file
    buttons->insertWidget(buttons->indexOf(sb_ShowHistory) + 1, chk_History);
    connect(chk_History, &QCheckBox::toggled, this, [this](bool on) { SetHistory(on); });
}

void TfraChatWindow::ApplyHistoryTexts() {
    chk_History->setText(Ctl("chk_History", "Keep history"));
    chk_History->setToolTip(ReplaceNamePlaceholder(
        Ctl("chk_History", "Keep the chat with \"[$NAME]\" in the history file", "Hint")));
}

// The switch is on and the writer has no file open: unless the partner has no history at all (a
// pay-chat partner), the user learns that nothing is being kept.
void TfraChatWindow::HistoryNotOpened() {
    const std::string file =
        TChatWritter::HistoryFileNameFor(FWriter->HistoryFolder(), FPartner->Key, FPartner->NetworkType);
    if (file.empty())
        return;
    SystemLine(Msg("HISTORY_FILE_OPEN_FAILED",
                   "The history file could not be opened, this chat is not being kept:[$CRLF][$FILE]")
                   .replace(QStringLiteral("[$FILE]"), QString::fromUtf8(file.c_str()), Qt::CaseInsensitive));
}

void TfraChatWindow::ShowEarlierMessages() {
    if (!FPartner || !FPartner->History)
        return;
    const std::string file =
        TChatWritter::HistoryFileNameFor(FWriter->HistoryFolder(), FPartner->Key, FPartner->NetworkType);
    if (!file.empty())
        FWriter->AddEarlierMessages(
            ReadLastHistoryEntries(file, kEarlierMessages, THistoryFile::ShownTextLength));
}
