// Small stateless helpers for paths, folders, forced deletes and copies, and logs.
// None of them prints or shows anything: they report through their result only (the overloads
// with `err` also give the errno of the last failed step). File access goes through the FileSystem
// `fs` (platform/fs/file_system.h; by default the system's), so tests can inject faults.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"

// Path text. "/" is the separator; a backslash is an ordinary character of a name.
// Removes one trailing "/" (so "/" becomes "").
std::string RemoveTrailingSlash(std::string_view path);
// Appends "/" to a non-empty path that does not end with one. `forwardSlash` has no meaning on
// this platform: the separator is always "/".
std::string AddTrailingSlash(std::string_view path, bool forwardSlash = true);
// The folder part of `path`, without its trailing "/": "/" for a path right below the root (and
// for "/" itself), "." for a bare name. One trailing "/" of `path` is ignored, so that
// FolderOf("a/b/") is "a", as NameOf("a/b/") is "b".
std::string FolderOf(std::string_view path);
// The last part of `path` (after its last "/"), ignoring one trailing "/"; a bare name is itself,
// and "/" has none ("").
std::string NameOf(std::string_view path);
// Removes the characters \ / : ? * " < > |, trims trailing white space, then cuts to at most
// `maxLength` bytes on a UTF-8 character boundary.
std::string MakeValidName(std::string_view text, size_t maxLength);

// Tests on paths; none of them changes anything.
// True when the last part of `pattern` (a name, or "*" and "?" wildcards: MatchesWildcard) names
// at least one entry of its folder. A name without wildcards is looked up directly.
bool AnyFileMatches(const std::string& pattern, FileSystem& fs = SystemFileSystem());
bool PathExists(const std::string& path, FileSystem& fs = SystemFileSystem());
bool IsFolder(const std::string& path, FileSystem& fs = SystemFileSystem());  // a folder or a link to one
bool IsFile(const std::string& path, FileSystem& fs = SystemFileSystem());  // anything that exists and is not a folder

// Changes on disk.
// Creates an absolute path ("/..." ) with every missing folder above it. True only when the last
// folder was created by this call; false for a relative path or one that exists.
bool CreateFolderPath(const std::string& path, FileSystem& fs = SystemFileSystem());
bool CreateFolderPath(const std::string& path, int& err, FileSystem& fs = SystemFileSystem());
// As CreateFolderPath, for a folder just found missing: it is made at once, without a second look
// at the path; its parents are looked at only when they are missing too. True when the folder is
// there afterwards, also when another thread made it meanwhile; else false with `err`.
bool MakeMissingFolder(const std::string& path, int& err, FileSystem& fs = SystemFileSystem());
// Makes the name of `path` durable (a file renamed or made there): a sync of its folder. A file
// system that cannot sync a folder (EINVAL) has nothing to do.
bool SyncFolderOf(const std::string& path, int& err, FileSystem& fs = SystemFileSystem());
// Deletes a file (a link itself, never its target). When refused for lack of access (EACCES,
// EPERM), clears the file's read-only attribute, lifts the read-only mode of its folder for the
// moment (on POSIX the folder's mode is what allows a deletion) and tries once more.
bool DeleteFileForced(const std::string& path, FileSystem& fs = SystemFileSystem());
bool DeleteFileForced(const std::string& path, int& err, FileSystem& fs = SystemFileSystem());
// The same for an empty folder.
bool RemoveFolderForced(const std::string& path, FileSystem& fs = SystemFileSystem());
bool RemoveFolderForced(const std::string& path, int& err, FileSystem& fs = SystemFileSystem());
// Copies content, permission bits and modification time (FileSystem::CopyFile: the destination
// is replaced whole or not at all). When the copy fails and the destination is read-only, clears
// that attribute and copies once more.
bool CopyFileForced(const std::string& source, const std::string& destination, bool failIfExists,
                    FileSystem& fs = SystemFileSystem());
bool CopyFileForced(const std::string& source, const std::string& destination, bool failIfExists, int& err,
                    FileSystem& fs = SystemFileSystem());
// The second half of CopyFileForced, for a copy that failed by other means (a prepared copy):
// when the destination is read-only, clears that attribute and copies once more; else false.
bool CopyAgainIfReadOnly(const std::string& source, const std::string& destination, bool failIfExists, int& err,
                         FileSystem& fs = SystemFileSystem());
// Deletes everything below `path`, depth first, and keeps the folder itself; links are removed,
// never followed. Failures are passed over. True when the folder could be searched.
bool EmptyFolder(const std::string& path, FileSystem& fs = SystemFileSystem());

// Log files: every call opens, writes and closes; failures do nothing. Lines end with "\n".
void AppendToLog(const std::string& path, std::string_view text, bool enabled, FileSystem& fs = SystemFileSystem());
void AppendLineToLog(const std::string& path, std::string_view text, FileSystem& fs = SystemFileSystem());
// Sets the log aside under a name with "_%Y_%m_%d_%I%M" of the local time on `clock` before its
// extension once its length in whole KiB is greater than `limitKiB`.
void RotateLogIfLarge(const std::string& path, unsigned limitKiB, FileSystem& fs = SystemFileSystem(),
                      const Clock& clock = SystemClock());
