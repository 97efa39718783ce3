#pragma once
// Translating a window's components through the language manager. The window's object name is
// the form name in the language file and each component's object name its control name; a
// component whose dynamic property "Tag" is -1 is left alone.
//
// Translated: actions (caption and hint; a QAction named "mnu..." is a plain menu item and is
// left alone), labels and tool buttons (text and hint), and list views (QTreeWidget named
// "lv_...": every column header). Push buttons, check boxes, group boxes, edits and menu items
// keep their design texts.
class QAction;
class QObject;
class QWidget;
class QString;
class TMultiLanguage;

void TranslateControls(TMultiLanguage& language, QWidget* window);

// The hint of an action, which the language files translate: kept as the status tip and shown
// as the tool tip.
void SetActionHint(QAction* action, const QString& hint);

// The "Tag" of a component (0 when none is set).
int ComponentTag(const QObject* object);
void SetComponentTag(QObject* object, int tag);
