#pragma once
// The capture control's format and source dialogs: small dialogs of our own over the device's
// picture sizes and adjustable settings. InstallVideoDialogs makes TVideoCap use them.
class TVideoCap;
class QWidget;

bool ShowVideoFormatDialog(TVideoCap& capture, QWidget* parent = nullptr);
bool ShowVideoSourceDialog(TVideoCap& capture, QWidget* parent = nullptr);
void InstallVideoDialogs();
