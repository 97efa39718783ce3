#pragma once
// The pictures of the main window: the buddy list's image list ImgL_TV (status pictures of the
// three networks, indexes 0 to 34), the tray pictures and the program icon. They are drawn,
// so the program carries no picture files.
#include "shell/uBuddyTree.h" // CvStatusImage: which of these pictures a status shows

#include <QIcon>

constexpr int TvImageCount = 35;
QIcon TvImage(int index);

// Tray pictures: 0 offline, 1 online.
QIcon TrayImage(int index);
QIcon ApplicationIcon();
