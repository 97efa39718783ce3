/*
 * POSIX file helpers built on stat, open, read and write. ReadWholeFile and WriteFileAtomic carry
 * the data, and the write goes through a temporary file that is flushed and renamed over the
 * target. CopyWholeFile pairs the two and keeps the source's permission bits. BackupFileName and
 * EnsureWritableFolder build on the existence checks and on ForceDirectories.
 */
#include "platform/FileUtil.h"

#include "platform/DateTime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, and a directory does not count as a file.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty())
        return false;
    std::string partial;
    // The loop runs one step past the end so the last component is created even without a trailing
    // '/': for "/a/b" it creates "/a" at the second slash and "/a/b" at the end.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            // EEXIST is accepted because another process may create the folder between the check
            // and mkdir.
            if (!partial.empty() && !DirectoryExists(partial) && mkdir(partial.c_str(), 0755) != 0 &&
                errno != EEXIST)
                return false;
        }
        if (i < path.size())
            partial += path[i];
    }
    // The final check also fails when a component exists as something other than a folder.
    return DirectoryExists(path);
}

bool ReadWholeFile(const std::string& path, std::string& data) {
    data.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            close(fd);
            data.clear();
            return false;
        }
    }
    close(fd);
    return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
    static thread_local std::mt19937 rng{std::random_device{}()};
    // The process id and random suffix keep concurrent writers from sharing a temporary name, and
    // O_EXCL makes open fail rather than reuse an existing file.
    const std::string temp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(rng() % 1000000);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    fchmod(fd, mode); // the umask must not widen or narrow what the caller asked for
    const char* p = data.data();
    size_t left = data.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Flushing before the rename keeps the final name from pointing at data not yet on disk.
    ok = ok && fsync(fd) == 0;
    // close comes first in the expression so it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    // On any failure the temporary file is removed and path is left as it was.
    unlink(temp.c_str());
    return false;
}

bool CopyWholeFile(const std::string& from, const std::string& to) {
    std::string data;
    if (!ReadWholeFile(from, data))
        return false;
    struct stat st {};
    // The source's permission bits are kept; 0644 when stat fails.
    const mode_t mode = stat(from.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    return WriteFileAtomic(to, data, mode);
}

std::string ExtractFilePath(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b.txt" gives "/a/"; "b.txt" gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    // An empty path gives "/".
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

std::string BackupFileName(const std::string& file) {
    std::string stamp = FormatDateTimeIso(Now());
    for (char& c : stamp)
        if (c == ' ' || c == ':')
            c = c == ' ' ? '_' : '-';
    std::string name = file + "." + stamp + ".bak";
    // The counter starts at 2, so a second backup within the same second is named
    // file.stamp-2.bak.
    for (int n = 2; FileExists(name); ++n)
        name = file + "." + stamp + "-" + std::to_string(n) + ".bak";
    return name;
}

bool EnsureWritableFolder(const std::string& folder, std::string& reason) {
    reason.clear();
    if (!DirectoryExists(folder) && !ForceDirectories(folder)) {
        // Falls back to EACCES when the failing call left errno at 0.
        reason = std::strerror(errno != 0 ? errno : EACCES);
        return false;
    }
    // A folder that exists may still be read-only or on a full disk.
    const std::string probe = IncludeTrailingPathDelimiter(folder) + ".colvane-write-test";
    // Reset so that a write which fails without setting errno can be recognised and reported as
    // ENOSPC.
    errno = 0;
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    const char byte = 0;
    const bool written = ::write(fd, &byte, 1) == 1;
    // Saved before close and unlink, which may change errno.
    const int writeError = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!written) {
        reason = std::strerror(writeError != 0 ? writeError : ENOSPC);
        return false;
    }
    return true;
}
