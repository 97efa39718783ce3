/*
 * Stretches a picture to a given size and writes it as a JPEG under one temporary name per
 * converter object. ReserveName picks that name once, on the first Convert; each later Convert
 * first deletes the previous output, so the name is reused and at most one output file exists at a
 * time. A failure at any step still returns the name, with no file behind it, and the destructor
 * removes whatever output is left.
 */
#include "chat/uImageConverter.h"

#include <QImage>
#include <QImageWriter>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, so the folder is never empty and back() below
    // is defined.
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

TImageConverter::TImageConverter() = default;

void TImageConverter::ReserveName() {
    std::string name = TempFolder() + "~cvbgXXXXXX.tmp";
    // The suffix length 4 tells mkstemps that ".tmp" follows the six X characters it replaces.
    const int fd = mkstemps(name.data(), 4);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(name.c_str()); // the name is reserved for us; the file appears with a picture
    }
    FOutputFile = name;
}

TImageConverter::~TImageConverter() {
    if (!FOutputFile.empty())
        ::unlink(FOutputFile.c_str());
}

const std::string& TImageConverter::Convert(const std::string& sourceFile, int width, int height) {
    if (FOutputFile.empty())
        ReserveName();
    else
        ::unlink(FOutputFile.c_str());
    struct stat st {};
    // Only regular files: a device or a fifo named as a background would block the reader.
    if (sourceFile.empty() || ::stat(sourceFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return FOutputFile;
    QImage picture;
    if (!picture.load(QString::fromUtf8(sourceFile.c_str())) || picture.isNull())
        return FOutputFile;
    // Sizes below 1 are raised to 1, and IgnoreAspectRatio fills both sides exactly, e.g. a 100x50
    // picture asked for 400x300 becomes 400x300 and one asked for 0x0 becomes 1x1.
    const QImage stretched =
        picture.convertToFormat(QImage::Format_RGB32)
            .scaled(std::max(1, width), std::max(1, height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImageWriter writer(QString::fromUtf8(FOutputFile.c_str()), "jpeg");
    writer.setQuality(100);
    if (!writer.write(stretched))
        ::unlink(FOutputFile.c_str());
    return FOutputFile;
}
