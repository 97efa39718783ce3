#include "shell/uWrapLabel.h"

#include <QEvent>
#include <QLabel>

namespace {
class TWrapLabelFitter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            FitWrappedLabel(static_cast<QLabel*>(watched));
        return false;
    }
};
} // namespace

void FitWrappedLabel(QLabel* label) {
    if (!label || !label->wordWrap())
        return;
    if (label->width() <= 0)
        return;
    const int needed = label->heightForWidth(label->width());
    if (needed > 0 && label->minimumHeight() != needed) {
        label->setMinimumHeight(needed);
        label->updateGeometry();
    }
}

void KeepWrappedLabelFitted(QLabel* label) {
    label->installEventFilter(new TWrapLabelFitter(label));
}
