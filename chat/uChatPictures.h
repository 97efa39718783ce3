#pragma once
// The pictures of the chat's buttons (tool bar, chat settings) and of the buddy menu's chat
// commands. Most are the program's own smiley pictures (server/content, built in as resources);
// the few that have no smiley (a file, a font, a background) are drawn.
#include <QIcon>

enum class TChatPictureKind {
    cpWebcam,
    cpViewWebcam,
    cpCall,
    cpHangUp,
    cpSendFile,
    cpSpeaker,
    cpIgnore,
    cpAddUser,
    cpProfile,
    cpHelp,
    cpHistory,
    cpMyFont,
    cpUserFont,
    cpMyColor,
    cpUserColor,
    cpBackground,
    cpSmilies,
};

QIcon ChatPicture(TChatPictureKind kind);
