#pragma once
// "Select chat background": the pictures of the background folder, an alignment, a colour and a
// preview; Save fills ResultBackground. Used modally by a chat's background button (per contact)
// and by the settings dialog (the account's default). The rules live in uChatAppearance.
#include "chat/uChatAppearance.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTextBrowser;
class QTimer;
class QTreeWidget;
class QWidget;

class TfrmSelectChatBG : public QDialog {
    Q_OBJECT
public:
    // textOf(control, default, key) translates a text; without it the defaults are shown.
    using TTextLookup = std::function<std::string(const std::string& control, const std::string& def,
                                                  const std::string& key)>;
    explicit TfrmSelectChatBG(QWidget* owner = nullptr, TTextLookup textOf = {});

    // Presets the controls from the background, runs the window modally; true after Save.
    bool Select(const TChatBackground& background);
    // The same without running it (for callers that show the window themselves, and tests).
    void Preset(const TChatBackground& background);

    TChatBackground ResultBackground;
    const std::vector<std::string>& PreviewLines() const { return FPreviewLines; }
    TColor CurrentColor() const { return FCurrentColor; }
    bool Saved() const { return FSaved; }
    // The selected picture entry; 0 the no-picture entry, -1 none.
    int SelectedPicture() const;
    void SelectPicture(int entry);
    // Copies a picture into the background folder and lists it (also when listed already).
    bool AddPicture(const std::string& file);
    // The colour list's entry: 1-20 a colour, 0 "Other colors" (asks with the colour dialog).
    void ChooseColor(int entry);
    // The colour dialog's answer for entry 0 (replaceable for tests); false: cancelled.
    std::function<bool(TColor& color)> AskColor;

    QGroupBox* gb_Preview;
    QWidget* pan_PreviewBG;
    QTextBrowser* HTMLViewer;
    QLabel* lab_BgImages;
    QTreeWidget* lv_BgImages;
    QLabel* lab_Alignment;
    QComboBox* cb_Alignment;
    QLabel* lab_BgColor;
    QComboBox* cb_ChooseBGColor;
    QPushButton* cmdSearchPic;
    QPushButton* cmd_Save;
    QPushButton* cmd_Cancel;
    QTimer* Tim_UpdateDisplay;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillPictures();
    void AddPictureEntry(const std::string& caption, int kind);
    void UpdatePreview();
    void UpdateColorSwatch();
    void Save();
    void SearchPicture();

    std::string FFolder;
    std::vector<std::string> FPreviewLines;
    TColor FCurrentColor = clWhite;
    bool FSaved = false;
    bool FPresetting = false;
};
