#pragma once
// A messenger's data folder for a widget test: a temporary XDG data home whose "service.conf"
// points at the test's local service, with the desktop's modal boxes silenced. Going, it closes
// the message windows left open and restores the defaults.
#include "chat/f_CustomMessageDlg.h"
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "shell/uDesktop.h"
#include "support/LocalService.h"
#include "support/TempFolder.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

class TMessengerHome {
public:
    explicit TMessengerHome(const TLocalService& service) {
        setenv("XDG_DATA_HOME", FHome.Path().c_str(), 1);
        SetAppDataFolder("");
        SetModalErrorHandler([](QWidget*, const QString&, const QString&) {});
        SetWebAddressOpener([](const QString&) { return true; });
        ForceDirectories(AppDataFolder());
        EXPECT_TRUE(
            WriteFileAtomic(AppDataFolder() + "service.conf",
                            "directory.primary = 127.0.0.1:" + std::to_string(service.DirectoryPort()) +
                                "\nweb.base = http://127.0.0.1:" + std::to_string(service.WebPort()) + "\n"));
    }
    ~TMessengerHome() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<TfrmMessage*>(w))
                m->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetModalErrorHandler({});
        SetWebAddressOpener({});
        unsetenv("XDG_DATA_HOME");
    }
    TMessengerHome(const TMessengerHome&) = delete;
    TMessengerHome& operator=(const TMessengerHome&) = delete;

private:
    TTempFolder FHome;
};
