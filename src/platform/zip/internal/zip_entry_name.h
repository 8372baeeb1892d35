// Entry names: from the program's form of a path to the form stored in an archive ("/"
// separators), and the checks that keep an extracted entry inside its destination folder.
#pragma once

#include <string>
#include <string_view>

// The stored form of a name given in the program's form of a relative path.
std::string StoredEntryName(std::string_view programName);

// True when `name` is a relative path that stays inside the folder it is extracted to: not
// empty, not absolute, no ".." part, at least one real part. On POSIX only "/" separates parts;
// a backslash or a colon is an ordinary character of a file name there.
bool IsSafeEntryName(std::string_view name);

// True when the name holds bytes beyond ASCII and is valid UTF-8, so that the format's UTF-8 flag
// may be set for it.
bool NeedsUtf8Flag(std::string_view name);

// The part after the last "/" (an entry name's file name).
std::string_view LastNamePart(std::string_view name);
