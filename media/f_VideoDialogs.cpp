/*
 * Provides the Qt dialogs behind TVideoCap's format and source dialog requests: one picks a
 * picture size from the open driver's formats, and the other edits the driver's controls. Each
 * dialog first asks the capture control for its list and returns false without showing anything
 * when that list is empty. InstallVideoDialogs stores the two dialogs in TVideoCap's static
 * handlers, which is how TVideoCap reaches them.
 */
#include "media/f_VideoDialogs.h"

#include "media/Videocap.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

namespace {
QDialogButtonBox* Buttons(QDialog& dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}
} // namespace

bool ShowVideoFormatDialog(TVideoCap& capture, QWidget* parent) {
    const std::vector<TVideoFormat> formats = capture.Formats();
    if (formats.empty())
        return false;
    QDialog dialog(parent);
    dialog.setObjectName("frmVideoFormat");
    dialog.setWindowTitle(QStringLiteral("Video format"));
    auto* layout = new QFormLayout(&dialog);
    auto* cb_Size = new QComboBox(&dialog);
    cb_Size->setObjectName("cb_Size");
    const TVideoFormat current = capture.CurrentFormat();
    for (const TVideoFormat& f : formats) {
        cb_Size->addItem(QStringLiteral("%1 x %2").arg(f.Width).arg(f.Height));
        // The current size is preselected; when no format matches it, the combo stays on its first
        // entry.
        if (f.Width == current.Width && f.Height == current.Height)
            cb_Size->setCurrentIndex(cb_Size->count() - 1);
    }
    layout->addRow(QStringLiteral("Picture size"), cb_Size);
    layout->addRow(Buttons(dialog));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The combo holds one entry per format in the same order, so its index picks the format, and
    // max turns an index of -1 into 0.
    const TVideoFormat& chosen = formats[static_cast<size_t>(std::max(0, cb_Size->currentIndex()))];
    return capture.SetFormat(chosen.Width, chosen.Height);
}

bool ShowVideoSourceDialog(TVideoCap& capture, QWidget* parent) {
    const std::vector<TVideoControl> controls = capture.Controls();
    if (controls.empty())
        return false;
    QDialog dialog(parent);
    dialog.setObjectName("frmVideoSource");
    dialog.setWindowTitle(QStringLiteral("Video source"));
    auto* layout = new QFormLayout(&dialog);
    // Changes show in the preview at once; Cancel puts the values back.
    for (const TVideoControl& c : controls) {
        const QString name = QString::fromStdString(c.Name);
        if (c.Boolean) {
            auto* box = new QCheckBox(&dialog);
            box->setChecked(c.Value != 0);
            QObject::connect(box, &QCheckBox::toggled, &dialog,
                             [&capture, id = c.Id](bool on) { capture.SetControl(id, on ? 1 : 0); });
            layout->addRow(name, box);
            continue;
        }
        auto* slider = new QSlider(Qt::Horizontal, &dialog);
        slider->setRange(c.Minimum, c.Maximum);
        slider->setSingleStep(c.Step);
        slider->setValue(c.Value);
        slider->setMinimumWidth(200);
        QObject::connect(slider, &QSlider::valueChanged, &dialog,
                         [&capture, id = c.Id](int v) { capture.SetControl(id, v); });
        layout->addRow(name, slider);
    }
    layout->addRow(Buttons(dialog));
    // On Cancel, every control gets back the value it had when the list was read, including
    // controls that were never touched.
    if (dialog.exec() == QDialog::Accepted)
        return true;
    for (const TVideoControl& c : controls)
        capture.SetControl(c.Id, c.Value);
    return false;
}

void InstallVideoDialogs() {
    // The handlers call the dialog functions with only the capture control, leaving the parent
    // argument at its default.
    TVideoCap::VideoFormatDialogHandler() = [](TVideoCap& c) { return ShowVideoFormatDialog(c); };
    TVideoCap::VideoSourceDialogHandler() = [](TVideoCap& c) { return ShowVideoSourceDialog(c); };
}
