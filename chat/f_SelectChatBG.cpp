#include "chat/f_SelectChatBG.h"

#include "chat/uChatWritter.h"
#include "chat/uQtChatFont.h"
#include "chat/uSmilies.h"
#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString Q(const std::string& ansi) {
    return QString::fromUtf8(AnsiToUtf8(ansi));
}

QIcon KindIcon(int kind) {
    const QStyle::StandardPixmap pictures[] = {QStyle::SP_DriveFDIcon, QStyle::SP_FileIcon,
                                               QStyle::SP_FileLinkIcon, QStyle::SP_DialogNoButton};
    return QApplication::style()->standardIcon(pictures[std::clamp(kind, 0, 3)]);
}

QIcon Swatch(TColor color) {
    QPixmap swatch(22, 13);
    swatch.fill(Qt::transparent);
    QPainter p(&swatch);
    p.setPen(Qt::black);
    p.setBrush(ToQColor(color));
    p.drawRect(0, 0, 21, 12);
    return QIcon(swatch);
}

// The no-picture entry sorts first whatever its text.
class TPictureItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool NoPicture = false;
    bool operator<(const QTreeWidgetItem& other) const override {
        const auto& o = static_cast<const TPictureItem&>(other);
        if (NoPicture != o.NoPicture)
            return NoPicture;
        return text(0) < other.text(0);
    }
};

} // namespace

TfrmSelectChatBG::TfrmSelectChatBG(QWidget* owner, TTextLookup textOf)
    : QDialog(owner), FFolder(BackgroundFolder()) {
    auto text = [&](const char* control, const char* def, const char* key = "Caption") {
        return Q(textOf ? textOf(control, def, key) : std::string(def));
    };
    setObjectName(QStringLiteral("frmSelectChatBG"));
    setWindowTitle(text("frmSelectChatBG", "Select chat background"));
    setFixedSize(479, 423);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);

    gb_Preview = new QGroupBox(text("gb_Preview", "Preview"), this);
    gb_Preview->setGeometry(8, 8, 463, 170);
    pan_PreviewBG = new QWidget(gb_Preview);
    pan_PreviewBG->setGeometry(8, 18, 447, 144);
    pan_PreviewBG->setAutoFillBackground(true);
    HTMLViewer = new QTextBrowser(pan_PreviewBG);
    HTMLViewer->setObjectName(QStringLiteral("HTMLViewer"));
    HTMLViewer->setGeometry(0, 0, 447, 144);
    HTMLViewer->setOpenLinks(false);
    HTMLViewer->document()->setDefaultFont(QFont(QStringLiteral("Times New Roman")));

    lab_BgImages = new QLabel(text("lab_BgImages", "Background pictures"), this);
    lab_BgImages->setGeometry(8, 186, 300, 16);
    lv_BgImages = new QTreeWidget(this);
    lv_BgImages->setObjectName(QStringLiteral("lv_BgImages"));
    lv_BgImages->setGeometry(8, 204, 300, 180);
    lv_BgImages->setColumnCount(1);
    lv_BgImages->setHeaderHidden(true);
    lv_BgImages->setRootIsDecorated(false);
    lv_BgImages->setSelectionMode(QAbstractItemView::SingleSelection);
    lv_BgImages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv_BgImages->setSortingEnabled(true);
    lv_BgImages->sortByColumn(0, Qt::AscendingOrder);

    lab_Alignment = new QLabel(text("lab_Alignment", "Alignment"), this);
    lab_Alignment->setGeometry(318, 186, 150, 16);
    cb_Alignment = new QComboBox(this);
    cb_Alignment->setObjectName(QStringLiteral("cb_Alignment"));
    cb_Alignment->setGeometry(318, 204, 153, 22);
    const char* alignments[3][2] = {{"Item_0", "Center"}, {"Item_1", "title"}, {"Item_2", "Stretch"}};
    for (const auto& a : alignments)
        cb_Alignment->addItem(text("cb_Alignment", a[1], a[0]));

    lab_BgColor = new QLabel(text("lab_BgColor", "Color"), this);
    lab_BgColor->setGeometry(318, 234, 150, 16);
    cb_ChooseBGColor = new QComboBox(this);
    cb_ChooseBGColor->setObjectName(QStringLiteral("cb_ChooseBGColor"));
    cb_ChooseBGColor->setGeometry(318, 252, 153, 22);
    cb_ChooseBGColor->setIconSize(QSize(22, 13));
    cb_ChooseBGColor->addItem(Swatch(FCurrentColor), QStringLiteral("Other colors"));
    for (const TNamedColor& c : BackgroundColors)
        cb_ChooseBGColor->addItem(Swatch(c.Value), QString::fromLatin1(c.Name));

    cmdSearchPic = new QPushButton(text("cmdSearchPic", "Search &background picture"), this);
    cmdSearchPic->setGeometry(318, 290, 153, 25);
    cmd_Save = new QPushButton(text("cmd_Save", "&Save"), this);
    cmd_Save->setGeometry(318, 359, 75, 25);
    cmd_Save->setDefault(true);
    cmd_Cancel = new QPushButton(text("cmd_Cancel", "&Cancel"), this);
    cmd_Cancel->setGeometry(396, 359, 75, 25);
    Tim_UpdateDisplay = new QTimer(this);
    Tim_UpdateDisplay->setSingleShot(true);
    Tim_UpdateDisplay->setInterval(100);

    FillPictures();
    AskColor = [this](TColor& color) {
        const QColor chosen = QColorDialog::getColor(ToQColor(color), this);
        if (!chosen.isValid())
            return false;
        color = FromQColor(chosen);
        return true;
    };
    connect(lv_BgImages, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!FPresetting)
            UpdatePreview();
    });
    connect(cb_Alignment, &QComboBox::currentIndexChanged, this, [this] {
        if (!FPresetting)
            UpdatePreview();
    });
    connect(cb_ChooseBGColor, &QComboBox::activated, this, [this](int entry) { ChooseColor(entry); });
    connect(cmdSearchPic, &QPushButton::clicked, this, [this] { SearchPicture(); });
    connect(cmd_Save, &QPushButton::clicked, this, [this] { Save(); });
    connect(cmd_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Tim_UpdateDisplay, &QTimer::timeout, this, [this] {
        Tim_UpdateDisplay->stop();
        UpdatePreview();
    });
    // The caption of the no-picture entry comes from the language file like the others.
    if (auto* none = static_cast<TPictureItem*>(lv_BgImages->topLevelItem(0)))
        none->setText(0, text("lv_BgImages", " (No image)", "NO_BGIMAGE"));
}

void TfrmSelectChatBG::AddPictureEntry(const std::string& caption, int kind) {
    auto* item = new TPictureItem();
    item->setText(0, QString::fromUtf8(caption.c_str()));
    item->setData(0, Qt::UserRole, QString::fromUtf8(caption.c_str()));
    item->setIcon(0, KindIcon(kind));
    lv_BgImages->addTopLevelItem(item);
}

void TfrmSelectChatBG::FillPictures() {
    lv_BgImages->clear();
    auto* none = new TPictureItem();
    none->NoPicture = true;
    none->setText(0, QStringLiteral(" (No image)"));
    none->setIcon(0, KindIcon(3));
    lv_BgImages->addTopLevelItem(none);
    for (const TBackgroundPicture& p : ListBackgroundPictures(FFolder))
        AddPictureEntry(p.Caption, p.Kind);
}

int TfrmSelectChatBG::SelectedPicture() const {
    const auto selected = lv_BgImages->selectedItems();
    return selected.isEmpty() ? -1 : lv_BgImages->indexOfTopLevelItem(selected.first());
}

void TfrmSelectChatBG::SelectPicture(int entry) {
    lv_BgImages->clearSelection();
    if (QTreeWidgetItem* item = lv_BgImages->topLevelItem(entry)) {
        item->setSelected(true);
        lv_BgImages->setCurrentItem(item);
    }
}

void TfrmSelectChatBG::Preset(const TChatBackground& background) {
    FPresetting = true;
    if (background.HasNoImage()) {
        SelectPicture(0);
    } else {
        std::vector<TBackgroundPicture> listed;
        for (int i = 1; i < lv_BgImages->topLevelItemCount(); ++i)
            listed.push_back(
                {lv_BgImages->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString(), 0});
        const int found = FindBackgroundPicture(listed, background.ImageFile);
        SelectPicture(found < 0 ? -1 : found + 1);
    }
    FCurrentColor = background.Color;
    cb_ChooseBGColor->setCurrentIndex(BackgroundColorIndex(FCurrentColor));
    UpdateColorSwatch();
    cb_Alignment->setCurrentIndex(std::clamp<int>(background.Alignment, 0, 2));
    FSaved = false;
    FPresetting = false;
    UpdatePreview();
}

bool TfrmSelectChatBG::Select(const TChatBackground& background) {
    Preset(background);
    lv_BgImages->setColumnWidth(0, lv_BgImages->width() - 20);
    exec();
    return FSaved;
}

void TfrmSelectChatBG::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QTreeWidgetItem* item = lv_BgImages->currentItem()) {
        lv_BgImages->scrollToItem(item);
        Tim_UpdateDisplay->start();
    }
}

void TfrmSelectChatBG::UpdateColorSwatch() {
    cb_ChooseBGColor->setItemIcon(0, Swatch(FCurrentColor));
    QPalette palette = pan_PreviewBG->palette();
    palette.setColor(QPalette::Window, ToQColor(FCurrentColor));
    pan_PreviewBG->setPalette(palette);
}

void TfrmSelectChatBG::ChooseColor(int entry) {
    if (entry >= 1 && entry <= 20) {
        FCurrentColor = BackgroundColors[entry - 1].Value;
    } else if (entry == 0) {
        TColor color = FCurrentColor;
        if (AskColor && AskColor(color))
            FCurrentColor = color;
    }
    UpdateColorSwatch();
    UpdatePreview();
}

void TfrmSelectChatBG::UpdatePreview() {
    const int entry = SelectedPicture();
    const std::string caption =
        entry > 0 ? lv_BgImages->topLevelItem(entry)->data(0, Qt::UserRole).toString().toStdString()
                  : std::string();
    FPreviewLines = BuildBackgroundPreview(FCurrentColor, FFolder, caption, cb_Alignment->currentIndex());
    std::string html;
    for (const std::string& line : FPreviewLines)
        html += line + "\r\n";
    HTMLViewer->setHtml(Q(html));
}

bool TfrmSelectChatBG::AddPicture(const std::string& file) {
    const std::string name = ExtractFileName(file);
    if (name.empty() || !CopyWholeFile(file, IncludeTrailingPathDelimiter(FFolder) + name))
        return false;
    AddPictureEntry(name, BackgroundPictureKind(name));
    // The new entry is the last one added with that name.
    for (int i = lv_BgImages->topLevelItemCount() - 1; i > 0; --i)
        if (lv_BgImages->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString() == name) {
            SelectPicture(i);
            break;
        }
    return true;
}

void TfrmSelectChatBG::SearchPicture() {
    const QString file = QFileDialog::getOpenFileName(
        this, QString(), QString(),
        QStringLiteral("All pictures (*.gif *.jpg *.jpeg *.bmp *.ico);;GIF images (*.gif);;"
                       "JPEG images (*.jpg *.jpeg);;Bitmaps (*.bmp);;Icons (*.ico)"));
    if (!file.isEmpty())
        AddPicture(file.toStdString());
}

void TfrmSelectChatBG::Save() {
    const int entry = SelectedPicture();
    ResultBackground.ImageFile =
        entry > 0 ? IncludeTrailingPathDelimiter(FFolder) +
                        lv_BgImages->topLevelItem(entry)->data(0, Qt::UserRole).toString().toStdString()
                  : std::string();
    ResultBackground.Color = ResolveSystemColor(FCurrentColor);
    ResultBackground.Alignment = uint8_t(std::max(0, cb_Alignment->currentIndex()));
    FSaved = true;
    accept();
}
