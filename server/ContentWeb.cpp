#include "server/ContentWeb.h"

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"
#include "server/WebServer.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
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

// A regular file of the folder, read whole, never through a symbolic link; false for anything else.
bool ReadPicture(int folder, const std::string& name, std::string& body) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= MaxPictureBytes;
    if (ok) {
        body.resize(size_t(st.st_size));
        size_t done = 0;
        while (ok && done < body.size()) {
            const ssize_t n = ::read(fd, body.data() + done, body.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            done += n > 0 ? size_t(n) : 0;
        }
    }
    ::close(fd);
    return ok;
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
        // Neither the folder nor a file in it may be a symbolic link to somewhere else.
        const std::string path = IncludeTrailingPathDelimiter(root) + folder;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0)
            continue;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const char* type = PictureType(name);
            auto body = std::make_shared<std::string>();
            if (!type || name[0] == '.' || !ReadPicture(fd, name, *body))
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
