// The help of each command of ostrana-cli (ostrana-cli COMMAND --help).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// True when --help or -h is among the arguments.
bool WantsHelp(const std::vector<std::string>& args);
// Prints the help of `command`; returns CLI_EXIT_OK.
int PrintCommandHelp(const std::string& command, std::FILE* out);
