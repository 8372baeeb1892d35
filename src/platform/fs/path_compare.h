// Platform layer: everything that differs between operating systems (files, attributes, processes,
// the credential store, archives, mail). It knows nothing of jobs, runs or windows.
#pragma once

#include <string_view>

// The one comparison of paths: as the file system compares them. On POSIX that is exact, byte by
// byte; sorting is byte order. Returns <0, 0 or >0.
int ComparePaths(std::string_view a, std::string_view b);
inline bool PathsEqual(std::string_view a, std::string_view b) { return ComparePaths(a, b) == 0; }
// For sorting and binary search.
struct PathLess {
  bool operator()(std::string_view a, std::string_view b) const { return ComparePaths(a, b) < 0; }
};
