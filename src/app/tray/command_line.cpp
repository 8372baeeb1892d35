#include "app/tray/command_line.h"

#include <string_view>

bool CommandLineAsksForTray(int argc, char** argv) {
  if (argv == nullptr) return false;
  // "/tray" holds no blank, so it occurs in the joined text exactly when it occurs in one argument.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]).find("/tray") != std::string_view::npos) return true;
  }
  return false;
}
