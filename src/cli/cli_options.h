// The command line of ostrana-cli: [--home DIR] COMMAND [ARGUMENTS...].
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Exit statuses of ostrana-cli.
constexpr int CLI_EXIT_OK = 0;
constexpr int CLI_EXIT_FAILED = 1;          // a command failed (or a run did not succeed)
constexpr int CLI_EXIT_USAGE = 2;           // the command line was not understood
constexpr int CLI_EXIT_OTHER_INSTANCE = 3;  // another instance is running

struct CliOptions {
  std::string home;                    // the program folder given with --home (absolute), or empty
  std::string command;                 // "init", "list", ...
  std::vector<std::string> arguments;  // what follows the command
  bool help = false;                   // --help or -h was given
  bool version = false;                // --version was given
  bool verbose = false;                // --verbose or -v: run and run-due show the log text too
};

// Parses argv. False with `error` set when the line is not well formed (an option without its
// value, an unknown option, no command).
bool ParseCliOptions(int argc, char** argv, CliOptions& options, std::string& error);

// Makes --home the program folder of this process (through OSTRANA_HOME), so that every path of
// the store and the engine follows it. Does nothing when no --home was given.
void ApplyProgramFolder(const CliOptions& options);

void PrintUsage(std::FILE* out);
