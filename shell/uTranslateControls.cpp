#include "shell/uTranslateControls.h"

#include "shell/uMultilanguage.h"
#include "shell/uQtText.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace {

constexpr const char* kTranslatedWindow = "cvTranslatedWindow";
constexpr const char* kOwnTitle = "cvOwnTitle";

// One text of a component: what it was designed with and what the translation last put there.
QString DesignProperty(const char* key) {
    return QStringLiteral("cvDesign_") + QLatin1String(key);
}
QString ShownProperty(const char* key) {
    return QStringLiteral("cvShown_") + QLatin1String(key);
}

struct TTranslator {
    TMultiLanguage& Language;
    std::string Form;

    // Sets one text of a component through the language file. A blank text is no text; a text
    // that differs from what the last translation showed was set by the window itself.
    template <typename Set>
    void Apply(QObject* object, const QString& owner, const QString& current, const char* key, Set set) {
        const QByteArray design = DesignProperty(key).toLatin1();
        const QByteArray shown = ShownProperty(key).toLatin1();
        const QVariant before = object->property(design.constData());
        if (before.isValid() && object->property(shown.constData()).toString() != current)
            return;
        const QString def = before.isValid() ? before.toString() : current;
        if (def.trimmed().isEmpty())
            return;
        const QString text = AnsiToQ(Language.ControlText(Form, QToAnsi(owner), QToAnsi(def), key));
        object->setProperty(design.constData(), def);
        object->setProperty(shown.constData(), text);
        set(text);
    }

    void Texts(QObject* object, const QString& name, const QString& text, const QString& hint,
               const std::function<void(const QString&)>& setText,
               const std::function<void(const QString&)>& setHint) {
        Apply(object, name, text, "Caption", setText);
        Apply(object, name, hint, "Hint", setHint);
    }

    void Translate(QObject* object) {
        const QString name = object->objectName();
        if (ComponentTag(object) == -1)
            return;
        if (auto* action = qobject_cast<QAction*>(object)) {
            // A menu's own action carries the menu's title under the menu's name.
            auto* menu = action->menu<QMenu*>();
            const QString owner = menu ? menu->objectName() : name;
            if (action->isSeparator() || owner.isEmpty() || ComponentTag(menu) == -1)
                return;
            Texts(
                action, owner, action->text(), action->statusTip(),
                [action](const QString& t) { action->setText(t); },
                [action](const QString& t) { SetActionHint(action, t); });
        } else if (name.isEmpty()) {
            return;
        } else if (auto* label = qobject_cast<QLabel*>(object)) {
            Texts(
                label, name, label->text(), label->toolTip(),
                [label](const QString& t) { label->setText(t); },
                [label](const QString& t) { label->setToolTip(t); });
        } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            // A tool button that shows an action follows the action's texts.
            if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->defaultAction())
                return;
            Texts(
                button, name, button->text(), button->toolTip(),
                [button](const QString& t) { button->setText(t); },
                [button](const QString& t) { button->setToolTip(t); });
        } else if (auto* box = qobject_cast<QGroupBox*>(object)) {
            Apply(box, name, box->title(), "Caption", [box](const QString& t) { box->setTitle(t); });
        } else if (auto* list = qobject_cast<QTreeWidget*>(object)) {
            if (!name.startsWith(QLatin1String("lv_")))
                return;
            QTreeWidgetItem* header = list->headerItem();
            for (int i = 0; header && i < list->columnCount(); ++i) {
                const std::string key = "Column_header_" + std::to_string(i);
                header->setText(i, AnsiToQ(Language.ControlText(Form, QToAnsi(name),
                                                                QToAnsi(DesignHeader(list, i)), key)));
            }
        }
    }

    static QString DesignHeader(QTreeWidget* list, int column) {
        const QByteArray property = (QStringLiteral("cvDesign_Column_") + QString::number(column)).toLatin1();
        QVariant design = list->property(property.constData());
        if (!design.isValid()) {
            design = list->headerItem()->text(column);
            list->setProperty(property.constData(), design);
        }
        return design.toString();
    }

    void Walk(QObject* parent) {
        for (QObject* child : parent->children()) {
            if (auto* widget = qobject_cast<QWidget*>(child)) {
                // Another window (a dialog) translates itself under its own name; a pop-up menu
                // belongs to the window that owns it.
                if (widget->isWindow() && !qobject_cast<QMenu*>(widget))
                    continue;
                if (widget->objectName().startsWith(QLatin1String("fra")) && ComponentTag(widget) != -1) {
                    TTranslator frame{Language, QToAnsi(widget->objectName())};
                    frame.Walk(widget);
                    continue;
                }
            }
            Translate(child);
            Walk(child);
        }
    }
};

} // namespace

void TranslateControls(TMultiLanguage& language, QWidget* window) {
    if (!window || ComponentTag(window) == -1)
        return;
    TTranslator translator{language, QToAnsi(window->objectName())};
    window->setProperty(kTranslatedWindow, true);
    if (!window->objectName().isEmpty() && !window->property(kOwnTitle).toBool())
        translator.Apply(window, window->objectName(), window->windowTitle(), "Caption",
                         [window](const QString& t) { window->setWindowTitle(t); });
    translator.Walk(window);
}

void RetranslateOpenWindows(TMultiLanguage& language) {
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        windows.append(window);
    for (const QPointer<QWidget>& window : windows)
        if (window && window->property(kTranslatedWindow).toBool())
            TranslateControls(language, window);
    for (const QPointer<QWidget>& window : windows) {
        if (!window)
            continue;
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window, &change);
    }
}

void KeepWindowTitle(QWidget* window) {
    window->setProperty(kOwnTitle, true);
}

void SetActionHint(QAction* action, const QString& hint) {
    action->setStatusTip(hint);
    action->setToolTip(hint);
}

int ComponentTag(const QObject* object) {
    if (!object)
        return 0;
    const QVariant tag = object->property("Tag");
    return tag.isValid() ? tag.toInt() : 0;
}

void SetComponentTag(QObject* object, int tag) {
    object->setProperty("Tag", tag);
}
