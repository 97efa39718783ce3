#include "shell/f_EditLanguageFile.h"

#include "shell/uMultilanguage.h"
#include "shell/uQtText.h"
#include "shell/uTranslateControls.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kEditableRole = Qt::UserRole + 1;
constexpr int kChangedRole = Qt::UserRole + 2;
constexpr const char* kFormName = "frmEditLanguageFile";

// Sorted by the first column, letter case significant, in the user's locale.
class TTranslationItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        return QString::localeAwareCompare(text(0), other.text(0)) < 0;
    }
};

// A one-line editor: Enter ends the edit, Escape cancels it, Up and Down end it and move on.
class TTranslationDelegate : public QStyledItemDelegate {
public:
    explicit TTranslationDelegate(QTreeWidget* tree) : QStyledItemDelegate(tree), FTree(tree) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        if (index.column() != 1)
            return nullptr;
        return new QLineEdit(parent);
    }

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        auto* edit = static_cast<QLineEdit*>(editor);
        QTreeWidgetItem* item = FTree->itemFromIndex(index);
        if (TfrmEditLanguageFile* window = EditorWindow(FTree); item && window)
            window->SetTranslation(item, edit->text());
    }

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                auto* editor = static_cast<QWidget*>(object);
                emit commitData(editor);
                emit closeEditor(editor, NoHint);
                QTreeWidgetItem* current = FTree->currentItem();
                QTreeWidgetItem* next =
                    current ? (key == Qt::Key_Up ? FTree->itemAbove(current) : FTree->itemBelow(current))
                            : nullptr;
                if (next)
                    FTree->setCurrentItem(next, 1);
                FTree->setFocus();
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    static TfrmEditLanguageFile* EditorWindow(QWidget* w) {
        while (w && !qobject_cast<TfrmEditLanguageFile*>(w))
            w = w->parentWidget();
        return qobject_cast<TfrmEditLanguageFile*>(w);
    }
    QTreeWidget* FTree;
};

QLabel* Label(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    SetComponentTag(label, -1);
    return label;
}

} // namespace

TfrmEditLanguageFile::TfrmEditLanguageFile(TMultiLanguage& language, QWidget* parent)
    : QWidget(parent, Qt::Window), FLanguage(language) {
    setObjectName(QString::fromLatin1(kFormName));
    SetComponentTag(this, -1);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(640, 520);

    vst_Translation = new QTreeWidget(this);
    vst_Translation->setObjectName(QStringLiteral("vst_Translation"));
    vst_Translation->setColumnCount(2);
    vst_Translation->setHeaderLabels({QStringLiteral("Ident"), QStringLiteral("Translation")});
    vst_Translation->setUniformRowHeights(true);
    vst_Translation->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vst_Translation->setItemDelegate(new TTranslationDelegate(vst_Translation));
    vst_Translation->header()->resizeSection(0, 240);
    vst_Translation->setStyleSheet(QStringLiteral("QTreeView::item { min-height: 20px; }"));

    lab_Name = Label(this, "lab_Name", QStringLiteral("[$NAME] = "));
    Lab_LineBreak = Label(this, "Lab_LineBreak", QStringLiteral("[$CRLF] = "));
    Lab_Number = Label(this, "Lab_Number", QStringLiteral("[$NUMBER] = "));
    auto* legend = new QGridLayout;
    legend->addWidget(lab_Name, 0, 0);
    legend->addWidget(Label(this, "lab_NameInfo", QStringLiteral("Wildcard for names e.g. buddy names")), 0,
                      1);
    legend->addWidget(Lab_LineBreak, 1, 0);
    legend->addWidget(Label(this, "lab_LineBreakInfo", QStringLiteral("Wildcard for line break")), 1, 1);
    legend->addWidget(Lab_Number, 2, 0);
    legend->addWidget(Label(this, "lab_NumberInfo", QStringLiteral("Wildcard for number values")), 2, 1);
    legend->setColumnStretch(1, 1);

    cmd_Save = new QPushButton(QStringLiteral("&Save"), this);
    cmd_Save->setObjectName(QStringLiteral("cmd_Save"));
    cmd_Close = new QPushButton(QStringLiteral("&Close"), this);
    cmd_Close->setObjectName(QStringLiteral("cmd_Close"));
    connect(cmd_Save, &QPushButton::clicked, this, [this] { Save(); });
    connect(cmd_Close, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addLayout(legend, 1);
    buttons->addWidget(cmd_Save, 0, Qt::AlignBottom);
    buttons->addWidget(cmd_Close, 0, Qt::AlignBottom);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(vst_Translation, 1);
    layout->addLayout(buttons);

    FName = FLanguage.ActiveName();
    FFileName = FLanguage.ActiveFileName();
    vst_Translation->setToolTip(AnsiToQ(FLanguage.ControlText(
        kFormName, "vst_Translation",
        "Expand tree to the highest level and [$CRLF]edit the translation on the right", "Hint")));
    // Entries the manager has not written yet, the editor's own included, belong in the file
    // that is edited.
    UpdateCaption();
    FLanguage.Flush();
    LoadTree();

    connect(vst_Translation, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { ItemSelected(item); });
}

TfrmEditLanguageFile::~TfrmEditLanguageFile() = default;

void TfrmEditLanguageFile::UpdateCaption() {
    const std::string caption =
        FLanguage.ControlText(kFormName, kFormName, "Edit language file \"[$NAME]\"", "Caption");
    setWindowTitle(AnsiToQ(ReplacePlaceholder(caption, "[$NAME]", FFileName)));
}

void TfrmEditLanguageFile::LoadTree() {
    vst_Translation->clear();
    FNodes.clear();
    FLoaded = FXml.LoadFromFile(FFileName) && FXml.Root() && FXml.Root()->Name() == TMultiLanguage::RootName;
    if (!FLoaded)
        return;
    QStyle* st = style();
    const QIcon images[6] = {st->standardIcon(QStyle::SP_MessageBoxInformation),
                             st->standardIcon(QStyle::SP_FileIcon),
                             st->standardIcon(QStyle::SP_DirIcon),
                             st->standardIcon(QStyle::SP_ComputerIcon),
                             st->standardIcon(QStyle::SP_FileDialogDetailedView),
                             st->standardIcon(QStyle::SP_FileIcon)};
    QFont underlined = vst_Translation->font();
    underlined.setUnderline(true);

    auto add = [&](QTreeWidgetItem* parent, const std::string& ident, int image, TXmlNode* editable) {
        auto* item = new TTranslationItem(parent);
        item->setText(0, AnsiToQ(ident));
        item->setIcon(0, images[image]);
        if (editable) {
            item->setText(1, AnsiToQ(editable->Value()));
            item->setData(0, kEditableRole, true);
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            FNodes[item] = editable;
        }
        return item;
    };

    auto* messages = new TTranslationItem(vst_Translation);
    messages->setText(0, QStringLiteral("Messages"));
    messages->setIcon(0, images[0]);
    messages->setFont(0, underlined);
    if (TXmlNode* global = FXml.Root()->Children().Find("GlobalTextAndMessages"))
        for (TXmlNode* text : global->Children())
            if (text->Name() == "Text")
                add(messages, text->Params().ReadValue("Ident"), 1, text);

    auto* forms = new TTranslationItem(vst_Translation);
    forms->setText(0, QStringLiteral("Forms"));
    forms->setIcon(0, images[2]);
    forms->setFont(0, underlined);
    if (TXmlNode* formsNode = FXml.Root()->Children().Find("Forms"))
        for (TXmlNode* form : formsNode->Children()) {
            if (form->Name() != "Form")
                continue;
            QTreeWidgetItem* formItem = add(forms, form->Params().ReadValue("Name"), 3, nullptr);
            TXmlNode* controls = form->Children().Find("Controls");
            if (!controls)
                continue;
            for (TXmlNode* control : controls->Children()) {
                if (control->Name() != "Control")
                    continue;
                QTreeWidgetItem* controlItem =
                    add(formItem, control->Params().ReadValue("Ident"), 4, nullptr);
                for (TXmlNode* key : control->Children())
                    add(controlItem, key->Name(), 5, key);
            }
        }
    vst_Translation->setSortingEnabled(true);
    vst_Translation->sortByColumn(0, Qt::AscendingOrder);
}

void TfrmEditLanguageFile::ItemSelected(QTreeWidgetItem* item) {
    // Only the translations below the top level are edited, and at once when selected.
    if (item && item->parent() && item->data(0, kEditableRole).toBool())
        vst_Translation->editItem(item, 1);
}

bool TfrmEditLanguageFile::IsChanged(const QTreeWidgetItem* item) {
    return item && item->data(0, kChangedRole).toBool();
}

void TfrmEditLanguageFile::SetTranslation(QTreeWidgetItem* item, const QString& text) {
    if (!item || !item->data(0, kEditableRole).toBool() || item->text(1) == text)
        return;
    item->setText(1, text);
    item->setData(0, kChangedRole, true);
    QFont bold = vst_Translation->font();
    bold.setBold(true);
    item->setFont(0, bold);
    item->setFont(1, bold);
}

QTreeWidgetItem* TfrmEditLanguageFile::FindItem(const QStringList& path) const {
    QTreeWidgetItem* found = nullptr;
    for (const QString& part : path) {
        const int count = found ? found->childCount() : vst_Translation->topLevelItemCount();
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem* candidate = found ? found->child(i) : vst_Translation->topLevelItem(i);
            if (candidate->text(0) == part)
                next = candidate;
        }
        if (!next)
            return nullptr;
        found = next;
    }
    return found;
}

bool TfrmEditLanguageFile::Save() {
    cmd_Save->setEnabled(false);
    bool changed = false;
    for (const auto& [item, node] : FNodes)
        if (IsChanged(item)) {
            // The editor shows "\n"; the file keeps its line-break placeholder.
            std::string text = QToAnsi(item->text(1));
            text = ReplacePlaceholder(text, "\r\n", "[$CRLF]");
            node->SetValue(text);
            changed = true;
        }
    bool written = false;
    // What the manager still holds is written first, so that reloading cannot write it over the
    // editor's file.
    if (changed)
        FLanguage.Flush();
    if (changed && FXml.SaveToFile(FFileName)) {
        written = true;
        FLanguage.LoadLanguage(FName, TMultiLanguage::RequiredVersion);
        TranslateControls(FLanguage, this);
        UpdateCaption();
    }
    cmd_Save->setEnabled(true);
    return written;
}
