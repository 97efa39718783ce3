#pragma once
// Translating a window's components through the language manager. The window's object name is
// the form name in the language file and each component's object name its control name; a
// component whose dynamic property "Tag" is -1 is left alone.
//
// Translated: the window's title (the "Caption" of the control named like the window), actions
// (caption and hint), menus and their items, labels, buttons of every kind and check boxes (text
// and hint), group boxes (title), and list views (QTreeWidget named "lv_...": every column
// header). A child named "fra..." is a frame and is translated under its own name.
//
// Every text is looked up with the text the component was designed with, which is remembered
// the first time, so switching from one language to another never takes the first language's
// words as the defaults of the second. A text the window has set since it was translated is
// the window's own and stays: the window sets it again when it is told of the change.
class QAction;
class QObject;
class QWidget;
class QString;
class TMultiLanguage;

void TranslateControls(TMultiLanguage& language, QWidget* window);

// After a switch of the language: translates every window that was translated before again,
// then sends every window (and through it each of its widgets) a QEvent::LanguageChange, so that
// texts a window sets itself are set once more.
void RetranslateOpenWindows(TMultiLanguage& language);

// A window that sets its title itself (the main window names the skin in it) keeps it.
void KeepWindowTitle(QWidget* window);

// The hint of an action, which the language files translate: kept as the status tip and shown
// as the tool tip.
void SetActionHint(QAction* action, const QString& hint);

// The "Tag" of a component (0 when none is set).
int ComponentTag(const QObject* object);
void SetComponentTag(QObject* object, int tag);
