#include "server/ContentWeb.h"

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"
#include "server/WebServer.h"

#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t MaxPictureBytes = 4 * 1024 * 1024;

const char* PictureType(const std::string& name) {
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : LowerCase(name.substr(dot + 1));
    if (ext == "gif")
        return "image/gif";
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "png")
        return "image/png";
    return nullptr;
}

} // namespace

std::string InstalledContentFolder() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    exe[n] = '\0';
    // bin/colvane-server -> share/colvane/content
    return ExtractFilePath(ExtractFilePath(exe).substr(0, ExtractFilePath(exe).size() - 1)) +
           "share/colvane/content";
}

int InstallContentWeb(TWebServer& web, const std::string& contentFolder) {
    // An installed service finds the pictures installed beside it when the built-in folder is gone.
    const std::string root = DirectoryExists(contentFolder) || InstalledContentFolder().empty()
                                 ? contentFolder
                                 : InstalledContentFolder();
    int served = 0;
    for (const char* folder : {"smilies", "backgrounds"}) {
        const std::string path = IncludeTrailingPathDelimiter(root) + folder + "/";
        DIR* dir = ::opendir(path.c_str());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const char* type = PictureType(name);
            struct stat st {};
            if (!type || name[0] == '.' || ::stat((path + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                size_t(st.st_size) > MaxPictureBytes)
                continue;
            auto body = std::make_shared<std::string>();
            if (!ReadWholeFile(path + name, *body))
                continue;
            web.Route(std::string("/") + folder + "/" + name, [body, type](const THttpRequest&) {
                return THttpResponse{200, type, *body};
            });
            ++served;
        }
        ::closedir(dir);
    }
    return served;
}
