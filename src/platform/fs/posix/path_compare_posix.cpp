/*
 * Orders paths by plain byte comparison, so upper and lower case differ.
 */
#include "platform/fs/path_compare.h"

int ComparePaths(std::string_view a, std::string_view b) { return a.compare(b); }
