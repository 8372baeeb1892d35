/*
 * Holds the help texts of the command line and prints the ones that belong to a command. Blocks
 * that fit more than one command are constants of their own, and PrintCommandHelp writes them
 * after the command's usage text with an empty line between them. A command first gives its
 * arguments to WantsHelp and, on true, returns what PrintCommandHelp returns; a usage error goes
 * through the same printer with stderr as the stream. The texts are plain literals with no link to
 * the parsers, so a changed option, field or value word has to be changed here by hand too.
 */
#include "cli/cli_help.h"

#include <algorithm>

#include "cli/cli_options.h"

namespace {

// The names and value words repeat the field table and the name lists of cli/cli_job_fields.cpp,
// and the compiler does not compare the two. A field added there stays out of the help until it
// gets its word here. The pieces are one literal, so each line has to bring its own \n.
constexpr const char kFieldsHelp[] =
    "Fields (as show and export name them; yes/no fields also take on/off, true/false, 1/0):\n"
    "  all jobs:  name, use-schedule, schedule-kind (once|daily|weekdays|monthdays|interval),\n"
    "             schedule-start (YYYY-MM-DD HH:MM[:SS]), schedule-days (sun,...,sat or 1-31),\n"
    "             interval-days, interval-hours, interval-minutes (0-999), run-before,\n"
    "             program-before, wait-before, run-after, program-after, wait-after,\n"
    "             mail (never|always|on-error), mail-when (always|on-error|both|none)\n"
    "  backup:    destination, mode (copy|zip|zip-per-file), backup-type (full|differential|\n"
    "             incremental), level (high|normal|fast|none), title, stamp (none|\n"
    "             yyyy_mm_dd_hh:mm:ss_a/p|yyyy_mm_dd_hh:mm|yyyy_mm_dd_hh|yyyy_mm_dd|yyyy_mm),\n"
    "             delete-source, keep-archive-bit, erase-destination, no-toc, exclude-hidden,\n"
    "             exclude-readonly, exclude-system, password-protect\n"
    "  restore:   overwrite, password-protect; index and backup-mode come from the index file\n"
    "  sync:      first, second, direction (first-to-second|second-to-first|both), delete-orphans\n"
    "  shown only: type, last-run, next-run, last-page\n";

// Describes the grammar that SetCliSchedule reads. For example every:1d@06:00 becomes an interval
// of one day counted from 06:00, and every:2h30m, which has no @, counts from midnight. The kinds
// that repeat take seconds after the minutes as well, since their time goes through the same
// parser as a full date.
constexpr const char kScheduleHelp[] =
    "Schedules (--schedule SPEC, or schedule=SPEC with set; times are local):\n"
    "  none                       no schedule (the other schedule fields are kept)\n"
    "  once:YYYY-MM-DD HH:MM[:SS] once at that date and time (T may stand for the blank)\n"
    "  daily:HH:MM                every day at that time\n"
    "  weekdays:DAYS@HH:MM        on the days given, e.g. weekdays:mon,wed,fri@21:30\n"
    "  monthdays:DAYS@HH:MM       on the days of the month given, e.g. monthdays:1,15@02:00\n"
    "  every:INTERVAL[@HH:MM]     every interval from that time of day (default 00:00),\n"
    "                             e.g. every:2h30m, every:1d@06:00 (d, h, m; each 0-999)\n";

// Only the help of new prints this block; set speaks of "the options of new" in its usage text
// instead. A word in parentheses after a list of values is the default, such as zip for --mode, so
// a changed default has to be changed here as well.
constexpr const char kJobOptionsHelp[] =
    "Options:\n"
    "  backup:   --source PATH (repeatable; a folder with its subfolders, a file, or a pattern\n"
    "            with * and ? in its last part), --exclude PATH (repeatable; a folder, or a\n"
    "            file name or pattern, also looked for in every folder below its own),\n"
    "            --dest DIR, --mode copy|zip|zip-per-file (zip), --type full|differential|\n"
    "            incremental (full), --level high|normal|fast|none (high), --stamp STAMP (none),\n"
    "            --title NAME (the name of the archive or folder; default: the job's name),\n"
    "            --password | --password-fd N (password protection of the ZIP archives)\n"
    "  restore:  --index FILE (the backup's .oix file), --item PATH (repeatable; a file or a\n"
    "            folder as it was backed up; default: every file of the index), --restore-to DIR\n"
    "            (files go below DIR, in their folders below the folder they all share),\n"
    "            --password | --password-fd N (the password of a protected backup)\n"
    "  sync:     --first DIR --second DIR, --direction first-to-second|second-to-first|both\n"
    "            (first-to-second), --delete-orphans\n"
    "  all:      --schedule SPEC, --before CMD, --after CMD, --wait (wait for the programs given\n"
    "            with --before and --after), --mail never|always|on-error (never; on-error is\n"
    "            the choice kept)\n"
    "--password asks on the terminal without echo (twice for a backup); --password-fd N reads\n"
    "one line from file descriptor N. The password goes to the credential store, never into the\n"
    "job's files, and is never shown or exported.\n"
    "Relative paths are taken from the current folder.\n";

// These choices lie in a job's extra settings and not in its settings record, which is why they
// have a block apart from kFieldsHelp and no row in the field table. The names in the heading are
// the ones show prints, and they differ from the options: --verify and --no-verify both end up
// under verify.
constexpr const char kTrustHelp[] =
    "Trust options (kept in the job's extra settings; show gives them as verify, encryption,\n"
    "disk-check, disk (first-disk and second-disk for sync), keep, keep-days, keep-minimum):\n"
    "  backup:   --verify | --no-verify (read every archive or copy back from the disk and check\n"
    "            it after it is written; on for new backups), --encryption aes256|traditional\n"
    "            (how a password protects the ZIP entries; aes256 for new jobs with a password),\n"
    "            --keep N|none (keep only the newest N backups; needs --stamp, not for an\n"
    "            incremental backup) with --keep-days D|none (of those, none older than D days)\n"
    "            and --keep-minimum M (but never fewer than the newest M; default 1)\n"
    "  backup, sync: --disk-check | --no-disk-check (refuse to run once a folder of the job lies\n"
    "            on another disk than at its first successful run; on for new jobs off the\n"
    "            system disk), --forget-disk (set only: the next successful run remembers the\n"
    "            disk anew)\n";

}  // namespace

// An exact match at any position counts, so "import jobs.json --help" prints help and imports
// nothing. For that to hold, a command has to ask here before it acts on its arguments. Spellings
// such as "--help=x" do not match.
bool WantsHelp(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// The result is CLI_EXIT_OK for an unknown command too, so it suits a direct return only when help
// was asked for. A caller that prints help because of a mistake passes stderr and returns its own
// status, as CliImport does with CLI_EXIT_USAGE.
int PrintCommandHelp(const std::string& command, std::FILE* out) {
  if (command == "new") {
    std::fputs("Usage: ostrana-cli [--home DIR] new backup|restore|sync NAME [OPTIONS] [FIELD=VALUE...]\n"
               "Makes a job and prints its id alone on standard output. Every field not given keeps\n"
               "the default of a new job; FIELD=VALUE sets any field that set can change.\n\n",
               out);
    // new prints the four shared blocks, from the options down to the raw fields. The usage text
    // ends with an empty line of its own, while the blocks end with a single line break; the "\n"
    // between them makes the gap.
    std::fputs(kJobOptionsHelp, out);
    std::fputs("\n", out);
    std::fputs(kTrustHelp, out);
    std::fputs("\n", out);
    std::fputs(kScheduleHelp, out);
    std::fputs("\n", out);
    std::fputs(kFieldsHelp, out);
  } else if (command == "set") {
    // The options act differently on a job that exists: --source and --exclude replace the list
    // instead of starting one. That difference is told here, because kJobOptionsHelp describes
    // them from the side of a new job and is not printed for set.
    std::fputs("Usage: ostrana-cli [--home DIR] set ID FIELD=VALUE... [OPTIONS]\n"
               "Changes fields of a job; the job is checked as a whole and nothing is written when\n"
               "any value is refused. The options of new may be given too (--source and\n"
               "--exclude replace the backup's list; --item and --restore-to choose again from the\n"
               "restore's items); extras.KEY=VALUE sets an extra setting (an empty value removes it).\n\n",
               out);
    std::fputs(kFieldsHelp, out);
    std::fputs("\n", out);
    std::fputs(kTrustHelp, out);
    std::fputs("\n", out);
    std::fputs(kScheduleHelp, out);
  } else if (command == "show") {
    // The schedule grammar is left out, since it describes input and show only prints. The fields
    // and the trust options stay, because they explain the names that show puts before its values.
    std::fputs("Usage: ostrana-cli [--home DIR] show ID...\n"
               "Shows every field of the jobs, one a line, their trust options, then their items and\n"
               "extra settings.\n\n",
               out);
    std::fputs(kFieldsHelp, out);
    std::fputs("\n", out);
    std::fputs(kTrustHelp, out);
  } else if (command == "delete") {
    std::fputs("Usage: ostrana-cli [--home DIR] delete ID...\n"
               "Deletes the jobs with their files, logs and passwords. A queued or running job is refused.\n",
               out);
  } else if (command == "duplicate") {
    std::fputs("Usage: ostrana-cli [--home DIR] duplicate ID\n"
               "Copies the job as \"Copy of\" its name and prints the new id.\n",
               out);
  } else if (command == "export") {
    std::fputs("Usage: ostrana-cli [--home DIR] export [ID...]\n"
               "Writes the jobs (every job when no id is given) as JSON on standard output: every field\n"
               "as show names it, the items and the extra settings; never a password.\n",
               out);
  } else if (command == "import") {
    // CliImport keeps the promise of this text by its order of work: the file is parsed and, with
    // --keep-ids, the ids are compared before the first job is saved. Moving a check behind the
    // first save would make the text untrue.
    std::fputs("Usage: ostrana-cli [--home DIR] import FILE|- [--keep-ids]\n"
               "Makes jobs from an export, with fresh ids (--keep-ids: their own, refused when taken),\n"
               "and prints their ids. The whole file is checked first; nothing is written when any of\n"
               "it is wrong. Passwords are not part of an export: give them with set ID --password.\n",
               out);
  } else if (command == "init") {
    std::fputs("Usage: ostrana-cli [--home DIR] init\n"
               "Makes the program folder's Data folder with a fresh database and its Logs folder; a\n"
               "database that is there already is never overwritten. Prints nothing on success.\n",
               out);
  } else if (command == "list") {
    std::fputs("Usage: ostrana-cli [--home DIR] list\n"
               "One line per job, fields separated by tabs: id, type, name, next run, last run.\n",
               out);
  } else if (command == "schedule") {
    std::fputs("Usage: ostrana-cli [--home DIR] schedule --install | --remove | --show\n"
               "--install  writes a systemd user service and timer that run run-due every minute for\n"
               "           this program folder and starts the timer; without a systemd user instance\n"
               "           it prints the crontab line that does the same\n"
               "--remove   stops the timer and removes both units\n"
               "--show     prints what --install would write, and the crontab line\n",
               out);
  } else if (command == "verify") {
    // The two exit numbers are written out in the text, so a script may rest on them. A change of
    // what verify returns has to be made here too.
    std::fputs("Usage: ostrana-cli [--home DIR] verify ID\n"
               "Checks the newest backup of a backup job against its index file: every listed file is\n"
               "in its archive, its CRC is sound and it reads with the stored password. One line per\n"
               "problem, then a summary; exit 0 when the backup is sound, 1 when it is not.\n",
               out);
  } else if (command == "run") {
    std::fputs("Usage: ostrana-cli [--home DIR] run [--verbose] [--quiet] [--dry-run] ID...\n"
               "Runs the jobs now as user starts, in the order given, and saves their run times.\n"
               "On a terminal each job has one line, updated in place: status, files, bytes, rate and\n"
               "time left. Otherwise one line per change of a job's status: id, name, status\n"
               "(tab-separated), the last one how the run ended.\n\n"
               "  -v, --verbose  show the text of the job logs as it is written\n"
               "  -q, --quiet    show only the jobs that did not succeed\n"
               "  -n, --dry-run  show what each job would take, copy, delete and write, and where;\n"
               "                 write nothing (no archive, copy, log, archive attribute or run time)\n",
               out);
  } else if (command == "run-due") {
    std::fputs("Usage: ostrana-cli [--home DIR] run-due [--verbose] [--quiet]\n"
               "Runs every job whose next run has come, as scheduled starts (one due check), waits\n"
               "for them and saves their run times. Shown as run shows its jobs.\n",
               out);
  } else {
    // Reached by any name that has no branch above, an empty one included. A new command without a
    // branch therefore shows the general usage, with no hint that its own help is lacking.
    PrintUsage(out);
  }
  return CLI_EXIT_OK;
}
