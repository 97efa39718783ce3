#pragma once
// The service's content folders "smilies" and "backgrounds": every file in them is served as
// "/smilies/NAME" and "/backgrounds/NAME" (GIF, JPEG and PNG pictures only), read when the service
// starts. The folders are the project's own pictures (server/content) unless the options name others.
// Symbolic links are not followed: a link in place of a folder or a picture is left out.
#include <string>

class TWebServer;

// The number of files served.
int InstallContentWeb(TWebServer& web, const std::string& contentFolder);
