/*
 * Shows a palette of smileys and passes a clicked one to a chat. TPaletteBrowser turns link clicks
 * into a callback instead of following them. TfrmSmilies writes the page for one network's smiley
 * table, sizes itself from the placed smileys, and maps a clicked link back to a code.
 * TSmileSaveAccess keeps at most one palette window and the frame smileys go to, under a recursive
 * mutex, because ShowPaletteFor locks and then calls SetTarget, which locks again.
 */
#include "chat/f_Smilies.h"

#include "chat/uSmilies.h"
#include "chat/uWindowPlacement.h"
#include "platform/CaughtError.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(SmiliesLog, "colvane.chat.smilies")

QString FromPath(const std::string& path) {
    return QString::fromUtf8(path.c_str());
}

} // namespace

TPaletteBrowser::TPaletteBrowser(QWidget* parent) : QTextBrowser(parent) {
    // Links are never followed by the browser itself and the text cannot be selected; only the
    // OnLinkClick callback acts on a click.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setContextMenuPolicy(Qt::NoContextMenu);
}

void TPaletteBrowser::mouseReleaseEvent(QMouseEvent* event) {
    const QString link = anchorAt(event->position().toPoint());
    // A right click, or a click beside any link, falls through to the default handling.
    if (event->button() == Qt::LeftButton && !link.isEmpty() && OnLinkClick) {
        OnLinkClick(link);
        event->accept();
        return;
    }
    QTextBrowser::mouseReleaseEvent(event);
}

TfrmSmilies::TfrmSmilies(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmSmilies"));
    setWindowTitle(QStringLiteral("Additional smilies to select"));
    setAttribute(Qt::WA_DeleteOnClose);
    WebSmilie = new TPaletteBrowser(this);
    WebSmilie->setObjectName(QStringLiteral("WebSmilie"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WebSmilie);
    setFixedSize(300, 200);
    WebSmilie->OnLinkClick = [this](const QString& link) {
        // The link is looked up in the table of the network the page was last built for; an empty
        // code is ignored.
        const std::string code = PaletteLinkCode(SmilieTable(FNetwork), link.toStdString());
        if (!code.empty() && OnSmileyClick)
            OnSmileyClick(code);
    };
}

void TfrmSmilies::BuildPalettePage(uint8_t network) {
    FNetwork = network;
    WritePalettePage(SmilieTable(network), SmileyFolder());
    // Fifteen smileys a row for MSN, seven for the others, each cell about 30 pixels.
    const TSmilieList& table = SmilieTable(network);
    int cells = 0;
    for (int i = 0; i < table.Count(); ++i)
        cells += table.GetItem(i)->PalettePos != NoSmileyPos;
    const int columns = network == SmileyNetworkMsn ? 15 : 7;
    // Example: 20 placed smileys at 7 a row give (20 + 6) / 7 = 3 rows, so the window is 7*30+40 =
    // 250 by 3*30+40 = 130.
    setFixedSize(columns * 30 + 40, (cells + columns - 1) / columns * 30 + 40);
}

void TfrmSmilies::LoadPalettePage() {
    const QString page = FromPath(SmileyFolder() + PalettePageName);
    // The page names its pictures relative to itself; reload even when the file name is the same.
    WebSmilie->setSearchPaths({QFileInfo(page).absolutePath()});
    WebSmilie->document()->clear();
    // Clearing the source first forces a reload even when the file name is unchanged.
    WebSmilie->setSource(QUrl());
    WebSmilie->setSource(QUrl::fromLocalFile(page));
}

TSmileSaveAccess::~TSmileSaveAccess() {
    ClosePalette();
}

void TSmileSaveAccess::WritePage(TSmileyTarget* frame) {
    const uint8_t network = frame ? frame->SmileyNetwork() : SmileyNetworkColvane;
    // Without a frame, the table of the fixed default network is used. Without a palette, the page
    // is still written for later use.
    if (FPalette)
        FPalette->BuildPalettePage(network);
    else
        WritePalettePage(SmilieTable(network), SmileyFolder());
}

void TSmileSaveAccess::ShowPaletteFor(TSmileyTarget* frame) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    SetTarget(frame);
    // Made once and kept; the click goes to whichever frame is the target at that moment.
    if (!FPalette) {
        FPalette = new TfrmSmilies(FOwner);
        FPalette->OnSmileyClick = [this](const std::string& code) { InsertIntoTarget(code); };
    }
    WritePage(frame);
    // Placed beside the chat only when not already showing, so a palette the user moved stays
    // where it is.
    if (QWidget* anchor = frame ? frame->PaletteAnchor() : nullptr; anchor && !FPalette->isVisible()) {
        const QWidget* chat = anchor->window();
        if (const QScreen* screen = chat->screen())
            FPalette->move(PlaceBeside(chat->frameGeometry(), FPalette->frameGeometry().size(),
                                       screen->availableGeometry()));
    }
    FPalette->show();
    // Loaded after show; a minimized palette is also restored and raised.
    FPalette->LoadPalettePage();
    if (FPalette->isMinimized())
        FPalette->showNormal();
    FPalette->raise();
}

void TSmileSaveAccess::SetTarget(TSmileyTarget* frame) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FTargetFrame = frame;
    WritePage(frame);
    if (FPalette)
        FPalette->LoadPalettePage();
}

void TSmileSaveAccess::ForgetTarget(TSmileyTarget* frame) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Clears the target only if it is this frame, so a frame that was already replaced cannot
    // clear its successor.
    if (FTargetFrame == frame)
        FTargetFrame = nullptr;
}

void TSmileSaveAccess::ClosePalette() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FPalette) {
        // The callback is cut first, so no click during closing inserts into a chat. The palette
        // deletes itself on close, so the pointer is dropped.
        FPalette->OnSmileyClick = nullptr;
        FPalette->close();
    }
    FPalette = nullptr;
}

void TSmileSaveAccess::InsertIntoTarget(const std::string& code) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!FTargetFrame)
        return;
    try {
        FTargetFrame->InsertSmileyCode(code);
    } catch (...) {
        // A failing chat must not take the palette down.
        qCWarning(SmiliesLog, "inserting the smiley %s failed: %s", code.c_str(), CaughtErrorText().c_str());
    }
}
