/*
 * Turns the command line into a CliOptions and passes the chosen program folder on through the
 * environment. ParseCliOptions reads options only up to the first argument without a leading dash;
 * that one is the command, and what follows is handed over unread for the command to parse itself.
 * ApplyProgramFolder uses the parsed result, so it must come after the parse and before anything
 * looks up OSTRANA_HOME.
 */
#include "cli/cli_options.h"

#include <cstdlib>
#include <unistd.h>

namespace {

// `path` made absolute against the current folder, so it names the same folder wherever the
// process goes and the folder helpers (which create absolute paths only) accept it.
std::string Absolute(const std::string& path) {
  // An empty path stays empty, which ApplyProgramFolder takes as no folder given.
  if (path.empty() || path[0] == '/') return path;
  std::string cwd;
  // getcwd fails when the buffer is too small, so the size doubles from 4096 bytes up to 1 MiB,
  // nine tries at most.
  for (size_t size = 4096; size <= 1 << 20; size *= 2) {
    cwd.resize(size);
    if (getcwd(cwd.data(), size)) {
      // Cuts the buffer at the terminator getcwd wrote; otherwise the path would be appended after
      // the zero padding and lost to c_str().
      cwd.resize(cwd.find('\0'));
      return cwd + "/" + path;
    }
  }
  return path;
}

}  // namespace

// On failure `options` may already hold what was read before the bad argument.
bool ParseCliOptions(int argc, char** argv, CliOptions& options, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--home") {
      // An empty folder is refused here because an empty `home` means the option was absent.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        error = "--home needs a folder";
        return false;
      }
      // Steps over the value, so the loop does not take the folder for the command.
      options.home = Absolute(argv[++i]);
    } else if (arg.rfind("--home=", 0) == 0 && arg.size() > 7) {
      options.home = Absolute(arg.substr(7));
    } else if (arg == "--verbose" || arg == "-v") {
      options.verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // A bare "--home=" also ends here, as the branch above wants more than its 7 characters.
      error = "unknown option " + arg;
      return false;
    } else {
      break;
    }
  }
  if (i < argc) {
    // For `-v run 3 -q`, the command is "run" and the arguments are "3" and "-q".
    options.command = argv[i++];
    options.arguments.assign(argv + i, argv + argc);
  } else if (!options.help && !options.version) {
    error = "no command given";
    return false;
  }
  return true;
}

void ApplyProgramFolder(const CliOptions& options) {
  // The final 1 overwrites an inherited value, so --home wins over the caller's environment.
  // setenv must not race with other threads reading the environment.
  if (!options.home.empty()) setenv("OSTRANA_HOME", options.home.c_str(), 1);
}

void PrintUsage(std::FILE* out) {
  std::fputs(
      "Usage: ostrana-cli [--home DIR] [--verbose] COMMAND [ARGUMENTS]\n"
      "       ostrana-cli --version\n"
      "\n"
      "Commands:\n"
      "  init       create DIR/Data with a fresh database (never overwriting) and DIR/Logs\n"
      "  list       one line per job: id, type, name, next run, last run (tab-separated)\n"
      "  run ID...  run the jobs now, in the order given; one line per status change:\n"
      "             id, name, status (tab-separated); on a terminal one line per job, in place\n"
      "             (while the desktop program runs, it is given the jobs to run)\n"
      "             run --dry-run ID... shows what the jobs would do and writes nothing\n"
      "  run-due    run every job whose next run has come, as scheduled starts\n"
      "  new        make a job: new backup|restore|sync NAME [OPTIONS]; prints its id\n"
      "  show       show every field of jobs: show ID...\n"
      "  set        change fields of a job: set ID FIELD=VALUE... [OPTIONS]\n"
      "  duplicate  copy a job: duplicate ID; prints the new id\n"
      "  delete     delete jobs: delete ID...\n"
      "  export     the jobs as JSON on standard output: export [ID...]\n"
      "  import     make jobs from an export: import FILE [--keep-ids]\n"
      "  schedule --install | --remove | --show\n"
      "             a systemd user timer that runs run-due every minute (without systemd:\n"
      "             the crontab line that does); --show prints what --install writes\n"
      "  verify ID  check the newest backup of a job against its index file: every file\n"
      "             there, sound and readable; one line per problem, then a summary\n"
      "  ostrana-cli COMMAND --help shows the options and fields of a command.\n"
      "\n"
      "--home DIR  use DIR as the program folder (default: $OSTRANA_HOME when it is set,\n"
      "            else the build tree ostrana-cli runs from, else ~/.local/share/ostrana)\n"
      "--verbose   run, run-due: show the text of the job logs as it is written\n"
      "--quiet     run, run-due (after the command): show only the jobs that did not succeed\n"
      "\n"
      "Exit status: 0 every run ended with success or nothing to process (verify: the\n"
      "backup is sound); 1 a run failed, was stopped or did not start, a problem was\n"
      "found (verify), or a command failed or refused a value; 2 usage; 3 another\n"
      "instance is running (and, for run, would not take the jobs).\n"
      "SIGINT and SIGTERM ask every job to stop.\n",
      out);
}
