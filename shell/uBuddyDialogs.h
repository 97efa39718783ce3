#pragma once
// Pieces the add-buddy, add-group and search dialogs share: the working bar with the Add/Cancel
// row under it, group boxes as wide as their titles, and the contact record a new server-stored Colvane buddy
// starts from.
#include "net/CvContacts.h"
#include "platform/TextCodec.h"

#include <cstdint>
#include <memory>

class QBoxLayout;
class QProgressBar;
class QPushButton;
class QWidget;
class TAccount;

struct TAddCancelRow {
    QProgressBar* Working; // "Img_Working": a busy bar, hidden until a request runs
    QPushButton* Add;      // "cmd_Add", the default button
    QPushButton* Cancel;   // "cmd_Cancel"
};

// Appends the working bar and the right-aligned Add/Cancel row to the dialog's column. The
// caller connects the buttons.
TAddCancelRow AddWorkingBarAndButtons(QWidget* dialog, QBoxLayout* column);

// Keeps every group box of the dialog at least as wide as its title as drawn (the skin indents
// titles, which the boxes' own size hints leave out). Call it once the texts are final.
void FitGroupBoxTitles(QWidget* dialog);

// A Colvane buddy kept in the user's list on the server: chat, call and cam allowed, drawn in
// the account's font colour when an account is given.
std::unique_ptr<TCvContact> NewStoredCvBuddy(int32_t id, WideString nickname, int32_t groupID,
                                             const TAccount* account);
