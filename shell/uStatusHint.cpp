#include "shell/uStatusHint.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QStatusTipEvent>

namespace {
class TStatusHints : public QObject {
public:
    TStatusHints(QMainWindow* window) : QObject(window), FWindow(window) {
        QStatusBar* bar = window->statusBar();
        FHint = new QLabel(bar);
        FHint->setObjectName(QStringLiteral("lab_StatusHint"));
        FHint->setWordWrap(true);
        FHint->setTextFormat(Qt::PlainText);
        FHint->hide();
        bar->addWidget(FHint, 1);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != FWindow || event->type() != QEvent::StatusTip)
            return false;
        Show(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }

private:
    void Show(const QString& tip) {
        QStatusBar* bar = FWindow->statusBar();
        const bool showing = !tip.isEmpty();
        for (QWidget* panel : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (panel != FHint && panel->objectName().startsWith(QLatin1String("sBarPanel")))
                panel->setVisible(!showing);
        FHint->setText(tip);
        FHint->setVisible(showing);
    }

    QMainWindow* FWindow;
    QLabel* FHint;
};
} // namespace

void InstallWrappingStatusHints(QMainWindow* window) {
    window->installEventFilter(new TStatusHints(window));
}
