#include "shell/uTranslateControls.h"

#include "shell/uMultilanguage.h"
#include "shell/uQtText.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>

namespace {

struct TTranslator {
    TMultiLanguage& Language;
    std::string Form;

    QString Text(const QObject* object, const QString& current, const char* key) {
        return AnsiToQ(Language.ControlText(Form, QToAnsi(object->objectName()), QToAnsi(current), key));
    }

    void Translate(QObject* object) {
        if (ComponentTag(object) == -1 || object->objectName().isEmpty())
            return;
        if (auto* action = qobject_cast<QAction*>(object)) {
            if (action->isSeparator() || action->objectName().startsWith(QLatin1String("mnu")))
                return;
            if (!action->text().trimmed().isEmpty())
                action->setText(Text(action, action->text(), "Caption"));
            if (!action->statusTip().trimmed().isEmpty())
                SetActionHint(action, Text(action, action->statusTip(), "Hint"));
        } else if (auto* label = qobject_cast<QLabel*>(object)) {
            if (!label->text().trimmed().isEmpty())
                label->setText(Text(label, label->text(), "Caption"));
            if (!label->toolTip().trimmed().isEmpty())
                label->setToolTip(Text(label, label->toolTip(), "Hint"));
        } else if (auto* button = qobject_cast<QToolButton*>(object)) {
            // A button that shows an action follows the action's texts.
            if (button->defaultAction())
                return;
            if (!button->text().trimmed().isEmpty())
                button->setText(Text(button, button->text(), "Caption"));
            if (!button->toolTip().trimmed().isEmpty())
                button->setToolTip(Text(button, button->toolTip(), "Hint"));
        } else if (auto* list = qobject_cast<QTreeWidget*>(object)) {
            if (!list->objectName().startsWith(QLatin1String("lv_")))
                return;
            QTreeWidgetItem* header = list->headerItem();
            for (int i = 0; header && i < list->columnCount(); ++i) {
                const std::string key = "Column_header_" + std::to_string(i);
                header->setText(i, AnsiToQ(Language.ControlText(Form, QToAnsi(list->objectName()),
                                                                QToAnsi(header->text(i)), key)));
            }
        }
    }

    void Walk(QObject* parent) {
        for (QObject* child : parent->children()) {
            // Another window (a dialog, a pop-up menu) translates itself under its own name.
            if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isWindow())
                continue;
            Translate(child);
            Walk(child);
        }
    }
};

} // namespace

void TranslateControls(TMultiLanguage& language, QWidget* window) {
    if (!window)
        return;
    TTranslator translator{language, QToAnsi(window->objectName())};
    translator.Walk(window);
}

void SetActionHint(QAction* action, const QString& hint) {
    action->setStatusTip(hint);
    action->setToolTip(hint);
}

int ComponentTag(const QObject* object) {
    const QVariant tag = object->property("Tag");
    return tag.isValid() ? tag.toInt() : 0;
}

void SetComponentTag(QObject* object, int tag) {
    object->setProperty("Tag", tag);
}
