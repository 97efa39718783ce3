#pragma once
// Small file helpers: whole-file reads and crash-safe writes.
#include <string>
#include <sys/types.h>

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and its parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// Creates folder (and its parents) when missing and proves it can be written by creating and
// removing a small file in it. On failure reason names the cause (the system's error text).
bool EnsureWritableFolder(const std::string& folder, std::string& reason);
bool ReadWholeFile(const std::string& path, std::string& data);
// Writes data to a temporary file beside path, flushes it to disk and renames it over path,
// so a crash or a full disk leaves either the old or the new file, never a torn one.
// mode: the permission bits of the new file (0600 for files that hold secrets).
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode = 0644);
bool CopyWholeFile(const std::string& from, const std::string& to);
// A free name beside file for a copy kept aside: file + ".yyyy-mm-dd_hh-nn-ss.bak" (a running
// number is added when that exists already).
std::string BackupFileName(const std::string& file);
std::string ExtractFilePath(const std::string& path); // with the trailing '/'
std::string ExtractFileName(const std::string& path);
std::string IncludeTrailingPathDelimiter(const std::string& path);
