// The program's own folders.
#pragma once

#include <string>

// The folder of the running executable, without a trailing "/"; the folder named by the
// environment variable OSTRANA_HOME instead when it is set and not empty.
std::string GetProgramFolder();
// GetProgramFolder() + "/Data/": the job database.
std::string GetDataFolder();
// GetProgramFolder() + "/Logs/": the job logs.
std::string GetLogsFolder();
