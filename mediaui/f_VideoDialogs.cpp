#include "mediaui/f_VideoDialogs.h"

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
        if (f.Width == current.Width && f.Height == current.Height)
            cb_Size->setCurrentIndex(cb_Size->count() - 1);
    }
    layout->addRow(QStringLiteral("Picture size"), cb_Size);
    // The frame rates the device offers at the chosen size; the current one preselected.
    auto* cb_FrameRate = new QComboBox(&dialog);
    cb_FrameRate->setObjectName("cb_FrameRate");
    const auto fillRates = [&] {
        const TVideoFormat& f = formats[static_cast<size_t>(std::max(0, cb_Size->currentIndex()))];
        cb_FrameRate->clear();
        for (int fps : capture.FrameRates(f.Width, f.Height)) {
            cb_FrameRate->addItem(QStringLiteral("%1 / s").arg(fps), fps);
            if (fps == capture.FrameRate())
                cb_FrameRate->setCurrentIndex(cb_FrameRate->count() - 1);
        }
        cb_FrameRate->setEnabled(cb_FrameRate->count() > 0);
    };
    fillRates();
    QObject::connect(cb_Size, &QComboBox::currentIndexChanged, &dialog, fillRates);
    layout->addRow(QStringLiteral("Frame rate"), cb_FrameRate);
    layout->addRow(Buttons(dialog));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (cb_FrameRate->currentIndex() >= 0)
        capture.SetFrameRate(static_cast<uint16_t>(cb_FrameRate->currentData().toInt()));
    const TVideoFormat& chosen = formats[static_cast<size_t>(std::max(0, cb_Size->currentIndex()))];
    return capture.SetFormat(chosen.Width, chosen.Height);
}

bool ShowVideoSourceDialog(TVideoCap& capture, QWidget* parent) {
    const std::vector<TVideoControl> controls = capture.Controls();
    const std::vector<std::string> inputs = capture.Inputs();
    if (controls.empty() && inputs.size() < 2)
        return false;
    QDialog dialog(parent);
    dialog.setObjectName("frmVideoSource");
    dialog.setWindowTitle(QStringLiteral("Video source"));
    auto* layout = new QFormLayout(&dialog);
    const int input = capture.CurrentInput();
    if (!inputs.empty()) {
        auto* cb_Input = new QComboBox(&dialog);
        cb_Input->setObjectName("cb_Input");
        for (const std::string& name : inputs)
            cb_Input->addItem(QString::fromStdString(name));
        cb_Input->setCurrentIndex(input);
        cb_Input->setEnabled(inputs.size() > 1);
        QObject::connect(cb_Input, &QComboBox::currentIndexChanged, &dialog,
                         [&capture](int index) { capture.SetInput(index); });
        layout->addRow(QStringLiteral("Input"), cb_Input);
    }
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
    if (dialog.exec() == QDialog::Accepted)
        return true;
    for (const TVideoControl& c : controls)
        capture.SetControl(c.Id, c.Value);
    if (!inputs.empty() && capture.CurrentInput() != input)
        capture.SetInput(input);
    return false;
}

void InstallVideoDialogs() {
    TVideoCap::VideoFormatDialogHandler() = [](TVideoCap& c) { return ShowVideoFormatDialog(c); };
    TVideoCap::VideoSourceDialogHandler() = [](TVideoCap& c) { return ShowVideoSourceDialog(c); };
}
