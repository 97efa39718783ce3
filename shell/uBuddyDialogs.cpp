/*
 * Builds the pieces the buddy dialogs share. FitGroupBoxTitles widens each group box of a finished
 * dialog to fit its title as drawn. AddWorkingBarAndButtons appends a hidden busy bar and a
 * right-aligned Add/Cancel row, and returns the widgets for the caller to connect.
 * NewStoredCvBuddy fills a new contact record with the flags, colour and group of a server-stored
 * buddy.
 */
#include "shell/uBuddyDialogs.h"

#include "settings/uAccounts.h"

#include <QBoxLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QWidget>

#include <algorithm>

void FitGroupBoxTitles(QWidget* dialog) {
    for (QGroupBox* box : dialog->findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = box->alignment();
        // The label rectangle comes from the style, so any indent the skin adds is included.
        // Example: a label from x 8 to x 107 needs 107 + 1 + 8 = 116 pixels, and the box keeps at
        // least that unless its own hint is larger.
        const QRect title =
            box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        // As much room after the title as the skin leaves before it.
        box->setMinimumWidth(std::max(box->minimumSizeHint().width(), title.right() + 1 + title.left()));
    }
}

TAddCancelRow AddWorkingBarAndButtons(QWidget* dialog, QBoxLayout* column) {
    TAddCancelRow row{};
    row.Working = new QProgressBar(dialog);
    row.Working->setObjectName(QStringLiteral("Img_Working"));
    // A range of 0 to 0 turns the bar into an endless busy indicator rather than a percentage bar.
    row.Working->setRange(0, 0);
    row.Working->setMaximumHeight(8);
    row.Working->hide();
    column->addWidget(row.Working);
    auto* buttons = new QHBoxLayout;
    row.Add = new QPushButton(QStringLiteral("&Add"), dialog);
    row.Add->setObjectName(QStringLiteral("cmd_Add"));
    row.Add->setDefault(true);
    row.Cancel = new QPushButton(QStringLiteral("&Cancel"), dialog);
    row.Cancel->setObjectName(QStringLiteral("cmd_Cancel"));
    // The stretch takes up the free space on the left, which pushes both buttons to the right
    // edge.
    buttons->addStretch(1);
    buttons->addWidget(row.Add);
    buttons->addWidget(row.Cancel);
    column->addLayout(buttons);
    return row;
}

std::unique_ptr<TCvContact> NewStoredCvBuddy(int32_t id, WideString nickname, int32_t groupID,
                                             const TAccount* account) {
    auto contact = std::make_unique<TCvContact>();
    contact->SetID(id);
    contact->SetNickname(std::move(nickname));
    contact->SetFlag(CvContactFlag::WC, false);
    for (int bit : {CvContactFlag::AllowsChat, CvContactFlag::AllowsCall, CvContactFlag::AllowsCam,
                    CvContactFlag::StoredOnServer})
        contact->SetFlag(bit, true);
    // Without an account the contact keeps whatever colour a new TCvContact starts with.
    if (account)
        contact->SetColor(static_cast<uint32_t>(account->UserFont.Color));
    contact->SetGroupID(groupID);
    return contact;
}
