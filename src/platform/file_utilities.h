// Small stateless helpers for paths, folders, forced deletes and copies, logs and programs.
// None of them prints or shows anything: they report through their result only. File access goes
// through the current FileSystem (platform/file_system.h), so tests can inject faults.
#pragma once

#include <string>
#include <string_view>

// Path text.
std::string RemoveTrailingSlash(std::string_view path);
std::string AddTrailingSlash(std::string_view path, bool forwardSlash = true);
std::string MakeValidName(std::string_view text, size_t maxLength);

// Tests on paths; none of them changes anything.
bool AnyFileMatches(const std::string& pattern);  // wildcards in the last part only
bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);

// Changes on disk.
bool CreateFolderPath(const std::string& path);
bool DeleteFileForced(const std::string& path);
bool RemoveFolderForced(const std::string& path);
bool CopyFileForced(const std::string& source, const std::string& destination, bool failIfExists);
bool EmptyFolder(const std::string& path);

// Log files: every call opens, writes and closes.
void AppendToLog(const std::string& path, std::string_view text, bool enabled);
void AppendLineToLog(const std::string& path, std::string_view text);
void RotateLogIfLarge(const std::string& path, unsigned limitKiB);

// Programs. The command line is split by shell quoting rules and started without a shell.
constexpr int STILL_ACTIVE_CODE = 259;
struct ProgramHandle { int pid = -1; };
bool StartProgram(const std::string& commandLine, bool show, ProgramHandle* handle = nullptr);
int RunProgramAndWait(const std::string& commandLine, bool show);
int RunProgramBriefly(const std::string& commandLine, bool show);

// Flags of GetShellVersionFlags.
constexpr unsigned SHELL_COMPLETES_FILES = 0x1;
constexpr unsigned SHELL_COMPLETES_FOLDERS = 0x2;
unsigned GetShellVersionFlags();
