#pragma once
// The stretched chat background: a copy of the picture scaled to the transcript's size, saved as
// a JPEG (quality 100) under one temporary name that the converter owns ("~" + unique + ".tmp" in
// the temporary folder), reserved on the first conversion (most chats have no stretched picture).
// A missing or unreadable picture leaves no output file.
#include <string>

class TImageConverter {
public:
    TImageConverter();
    // Deletes the output.
    ~TImageConverter();
    TImageConverter(const TImageConverter&) = delete;
    TImageConverter& operator=(const TImageConverter&) = delete;

    // Empty until the first conversion.
    const std::string& OutputFile() const { return FOutputFile; }
    // Deletes the old output, then writes the picture stretched to width x height; the output's
    // name either way (the file exists only when the picture could be converted).
    const std::string& Convert(const std::string& sourceFile, int width, int height);

private:
    void ReserveName();
    std::string FOutputFile;
};
