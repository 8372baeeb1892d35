// The program's own folders.
//
// The program folder holds Data/ (the job database) and Logs/ (the job logs). It is, in this order:
//   1. the folder named by the environment variable OSTRANA_HOME when it is set and not empty;
//   2. the executable's folder when it holds the marker file PROGRAM_FOLDER_MARKER (the build
//      writes it beside the executables, so a build tree is its own program folder; "writable"
//      alone is no test: root can write /usr/bin);
//   3. otherwise, for an installed program, $XDG_DATA_HOME/ostrana (an absolute XDG_DATA_HOME
//      only, as the XDG rules say), else ~/.local/share/ostrana. This per-user folder is made at
//      the first start (app/dispatch/program_folder_setup.h).
#pragma once

#include <string>

// The marker file that makes the executable's folder the program folder.
inline constexpr const char PROGRAM_FOLDER_MARKER[] = "ostrana-program-folder";

enum class ProgramFolderKind {
  Home,       // named by OSTRANA_HOME
  BuildTree,  // the executable's folder, which holds the marker
  PerUser,    // the per-user data folder of an installed program
};

struct ProgramFolderChoice {
  std::string folder;  // without a trailing "/"
  ProgramFolderKind kind = ProgramFolderKind::PerUser;
};

// The rule above for an executable in `executableFolder`, with the environment as it is now.
// When no home folder can be found for the per-user folder (no HOME and no password entry), the
// executable's folder is used.
ProgramFolderChoice ChooseProgramFolder(const std::string& executableFolder);
// The rule above for the running executable.
ProgramFolderChoice ChooseProgramFolder();

// The folder of the running executable, without a trailing "/".
std::string GetExecutableFolder();

// ChooseProgramFolder().folder: the program folder, without a trailing "/".
std::string GetProgramFolder();
// GetProgramFolder() + "/Data/": the job database.
std::string GetDataFolder();
// GetProgramFolder() + "/Logs/": the job logs.
std::string GetLogsFolder();

// The tips file: "tips.txt" in the program folder when it is there (a build tree, or a file the
// user put there); else the one beside the executable; else the one installed with the program
// (<prefix>/share/ostrana/tips.txt for an executable in <prefix>/bin). The path returned may not
// exist: the tip dialog says so then.
std::string GetTipsFile();
// The first page of the HTML manual: "manual/index.html" beside the executable (a build tree); else
// the installed one, <prefix>/share/doc/ostrana/manual/index.html. May not exist.
std::string GetManualFile();
// The same for an executable in `executableFolder`.
std::string ManualFileFor(const std::string& executableFolder);
