#pragma once
// The program's own non-modal notice: information, warning or error, with a time stamp and an
// "&Ok" button. Several can be open at once; each frees itself when closed and has its own
// taskbar button, so it stays reachable while the main window is minimised.
#include <QDateTime>
#include <QWidget>

class QLabel;
class QPushButton;

class TfrmMessage : public QWidget {
    Q_OBJECT
public:
    enum TKind { mkInformation = 0, mkWarning = 1, mkError = 2 };

    explicit TfrmMessage(QWidget* owner = nullptr);

    // Fills the window for the kind and text and sizes it to the text; does not show it.
    void Prepare(int kind, const QString& text, const QDateTime& when = QDateTime::currentDateTime());
    int Kind() const { return FKind; }

    QLabel* lab_Message;
    QLabel* lab_MsgTime;
    QLabel* Img_Information;
    QLabel* Img_Warning;
    QLabel* Img_Error;
    QPushButton* cmd_OK;

private:
    int FKind = mkInformation;
};

// Creates a message window and shows it without blocking: kind 0 information, 1 warning,
// 2 error (any other value shows as information). The owner's end closes it too.
TfrmMessage* ShowMessageBox(int kind, const QString& text, QWidget* owner = nullptr);
// The same centred over window (a chat's window), which owns it.
TfrmMessage* ShowMessageBoxOver(int kind, const QString& text, QWidget* window);

// Window width and height for a text whose widest line is widestLine pixels and whose lines
// are lineHeight pixels high.
QSize MessageWindowSize(int widestLine, int lineHeight, int lineCount);
