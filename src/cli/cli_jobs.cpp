/*
 * Loads jobs from the store, makes new ones and turns command-line arguments into changes of a job
 * in memory. ParseCliJobOptions only collects the arguments; ApplyCliJobOptions needs a job whose
 * type is known and puts them into it through the field table; TakeCliPassword adds the password,
 * and CheckCliJob judges the job as a whole. CCliEditSession runs the startup checks and holds the
 * job list while a command changes it. Bad values are gathered as CliProblems, while failures to
 * load are given as a text or printed on standard error.
 */
#include "cli/cli_jobs.h"

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "app/dispatch/startup_checks.h"
#include "store/job_database.h"
#include "engine/backupset/backup_index.h"
#include "engine/backupset/index_items.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/path_compare.h"
#include "store/record_file.h"

// The digit test refuses signs and spaces, which strtoull would take. At most 10 digits, the
// length of 4294967295, keep strtoull from overflowing; the range test then refuses 4294967296 and
// above. `id` is left alone on failure.
bool ParseCliJobId(const std::string& text, uint32_t& id) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value == 0 || value > UINT32_MAX) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

// Appends to `ids` without clearing it and keeps duplicates. It stops at the first bad argument,
// with the ids before it already added.
bool ParseCliJobIds(const std::vector<std::string>& args, std::vector<uint32_t>& ids) {
  for (const std::string& arg : args) {
    uint32_t id = 0;
    if (!ParseCliJobId(arg, id)) {
      std::fprintf(stderr, "ostrana-cli: %s: not a job id\n", arg.c_str());
      return false;
    }
    ids.push_back(id);
  }
  return true;
}

// Clears settings and items first, so a CliJob can be used again. An empty settings list counts as
// a failure because CliJob::Settings() dereferences its first record. After false the job may be
// half filled and should not be used.
bool LoadCliJob(const JobListRecord& entry, CliJob& job, std::string& error) {
  job.settings.clear();
  job.items.clear();
  if (!LoadJobSettings(job.settings, entry) || job.settings.empty()) {
    error = "the settings of job " + std::to_string(entry.nJobId) + " cannot be read";
    return false;
  }
  if (!LoadFileItems(job.items, entry.nJobId)) {
    error = "the items of job " + std::to_string(entry.nJobId) + " cannot be read";
    return false;
  }
  std::string problem;
  const JobExtrasLoad extras = LoadJobExtras(entry.nJobId, job.extras, problem);
  // Only these two results stop the load; any other is accepted as it is.
  if (extras == JobExtrasLoad::Damaged || extras == JobExtrasLoad::Unreadable) {
    error = problem;
    return false;
  }
  return true;
}

// Starts from a zeroed record, so what is not set here is 0 or empty: a backup gets mode 1, the
// other types keep mode 0. The job has no items yet. The settings record must be there before
// anyone calls Settings().
CliJob NewCliJob(int32_t nJobType, const std::string& name) {
  CliJob job;
  auto s = NewZeroRecord<JobSettingsRecord>();
  s->nJobType = nJobType;
  SetFieldText(s->szName, name);
  s->dtScheduleStart = DateTimeStamp::FromParts(DefaultServices().Now());
  s->dwActions = ACT_EMAIL_ON_ERROR;
  if (nJobType == JOB_BACKUP) s->nMode = 1;
  job.settings.push_back(std::move(s));
  return job;
}

// For commands that only read: it does not go through RunStartupChecks as CCliEditSession::Open
// does.
bool LoadJobListForReading(JobList& jobs) {
  if (!DatabaseFilePresent()) {
    std::fprintf(stderr, "%s\n", DATABASE_PROBLEM_TEXT);
    return false;
  }
  return LoadJobList(jobs);  // a failure has been printed
}

// The entry still belongs to `jobs`; the pointer holds only as long as the entry stays in that
// list.
const JobListRecord* FindEntry(const JobList& jobs, uint32_t id) {
  for (const auto& entry : jobs)
    if (entry->nJobId == id) return entry.get();
  return nullptr;
}

// ---- the editing session

struct CCliEditSession::Reporter : MessageReporter {
  // Counts the messages while passing them on to standard error, so that Open can tell that
  // something was reported even when the load itself returned true. Atomic, so that messages from
  // several threads are counted right.
  std::atomic<int> count{0};
  void ShowMessage(const std::string& text) override {
    ++count;
    StandardErrorReporter().ShowMessage(text);
  }
};

// The reporter is made first, since the services installed here are built around a reference to
// it.
CCliEditSession::CCliEditSession() : m_reporter(std::make_unique<Reporter>()) {
  m_services = std::make_unique<ScopedDefaultServices>(DefaultServices().WithReporter(*m_reporter));
}

// The jobs go while the session's services are still in place, and the services go before the
// reporter they refer to. Doing it here keeps that order independent of the order of the members.
CCliEditSession::~CCliEditSession() {
  m_jobs.clear();
  m_services.reset();
}

int CCliEditSession::Messages() const { return m_reporter->count.load(); }

// Like FindEntry, but gives an entry that may be changed. It looks in the list that Open loads, so
// before Open it finds nothing.
JobListRecord* CCliEditSession::Find(uint32_t id) {
  for (auto& entry : m_jobs)
    if (entry->nJobId == id) return entry.get();
  return nullptr;
}

// The startup checks come before the load, so the job list is not read when another instance is
// running. That case has an exit code of its own, so a calling script can tell it from a failure.
int CCliEditSession::Open() {
  switch (RunStartupChecks(m_instance)) {
    case StartupCheck::Ready: break;
    case StartupCheck::AlreadyRunning:
      std::fprintf(stderr, "%s\n%s\n", ALREADY_RUNNING_TEXT, JOBS_HELD_TEXT);
      return CLI_EXIT_OTHER_INSTANCE;
    case StartupCheck::GuardFailed:
      std::fprintf(stderr, "ostrana-cli: %s\n", m_instance.Error().c_str());
      return CLI_EXIT_FAILED;
    case StartupCheck::NoDatabase:
      std::fprintf(stderr, "%s\n", DATABASE_PROBLEM_TEXT);
      return CLI_EXIT_FAILED;
  }
  // A job list that cannot be read has been reported; nothing is changed on top of it then.
  if (!LoadDatabase(m_options, m_jobs) || m_reporter->count.load() > 0) return CLI_EXIT_FAILED;
  return CLI_EXIT_OK;
}

// ---- options of new and set

namespace {

// In /home/me, "Docs" becomes "/home/me/Docs". Parts such as ".." are kept as given. An empty path
// comes back empty, so that the caller can report it, and a relative path stays relative when the
// current folder cannot be read.
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) return path;
  return AddTrailingSlash(buffer) + path;
}

bool HasWildcard(const std::string& path) {
  const std::string name = NameOf(path);
  return name.find_first_of("*?") != std::string::npos;
}

}  // namespace

// Collects the arguments from `first` on without asking whether they suit the job's type;
// ApplyCliJobOptions does that. Most options are short forms of a field assignment and join the
// same list as FIELD=VALUE, in the order given. `o` is not cleared first and may be partly filled
// after false.
bool ParseCliJobOptions(const std::vector<std::string>& args, size_t first, bool assignments, CliJobOptions& o,
                        std::string& error) {
  bool wait = false, before = false, after = false;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument and moves `i` past it, whatever it looks like: "--title --wait"
    // gives the title "--wait" and does not turn waiting on.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    auto assign = [&](const char* field) {
      std::string v;
      if (!value(v)) return false;
      o.assignments.emplace_back(field, v);
      return true;
    };
    std::string v;
    if (arg == "--source") {
      if (!value(v)) return false;
      o.sources.push_back(v);
    } else if (arg == "--exclude") {
      if (!value(v)) return false;
      o.excludes.push_back(v);
    } else if (arg == "--item") {
      if (!value(v)) return false;
      o.items.push_back(v);
    } else if (arg == "--index") {
      if (!value(o.index)) return false;
    } else if (arg == "--restore-to") {
      if (!value(o.restoreTo)) return false;
      // The flag tells an empty value from an option that was not given; SelectRestoreItems
      // reports the empty one.
      o.restoreToGiven = true;
    } else if (arg == "--schedule") {
      if (!value(o.schedule)) return false;
      o.scheduleGiven = true;
    } else if (arg == "--dest") {
      if (!assign("destination")) return false;
    } else if (arg == "--mode") {
      if (!assign("mode")) return false;
    } else if (arg == "--type") {
      if (!assign("backup-type")) return false;
    } else if (arg == "--level") {
      if (!assign("level")) return false;
    } else if (arg == "--stamp") {
      if (!assign("stamp")) return false;
    } else if (arg == "--title") {
      if (!assign("title")) return false;
    } else if (arg == "--mail") {
      if (!assign("mail")) return false;
    } else if (arg == "--first") {
      if (!assign("first")) return false;
    } else if (arg == "--second") {
      if (!assign("second")) return false;
    } else if (arg == "--direction") {
      if (!assign("direction")) return false;
    } else if (arg == "--delete-orphans") {
      o.assignments.emplace_back("delete-orphans", "yes");
    } else if (arg == "--before" || arg == "--after") {
      if (!value(v)) return false;
      // A command of only spaces and tabs is refused here, before the switch for running it is
      // set.
      if (v.find_first_not_of(" \t") == std::string::npos) {
        error = arg + " needs a command";
        return false;
      }
      const bool isBefore = arg == "--before";
      (isBefore ? before : after) = true;
      // One option makes two assignments: --before "make" gives run-before=yes and
      // program-before=make.
      o.assignments.emplace_back(isBefore ? "run-before" : "run-after", "yes");
      o.assignments.emplace_back(isBefore ? "program-before" : "program-after", v);
    } else if (arg == "--wait") {
      // Only noted, because --before or --after may still follow; it is resolved after the loop.
      wait = true;
    } else if (arg == "--password") {
      o.passwordPrompt = true;
    } else if (arg == "--password-fd") {
      if (!value(v)) return false;
      uint32_t fd = 0;
      // ParseCliJobId is used for its digit and range tests, but it refuses 0, which is a valid
      // descriptor, so "0" is taken separately.
      if (v == "0") fd = 0;
      else if (!ParseCliJobId(v, fd) || fd > 65535) {
        error = "--password-fd needs a file descriptor number";
        return false;
      }
      o.passwordFd = static_cast<int>(fd);
    } else if (ParseCliTrustOption(args, i, o.trust, error)) {
      // A true result with a text in `error` means that the option was recognised but cannot be
      // taken.
      if (!error.empty()) return false;
    } else if (assignments && arg.size() > 1 && arg[0] != '-' && arg.find('=') != std::string::npos &&
               arg.find('=') > 0) {
      // Only the first "=" splits: "title=a=b" sets title to "a=b", and "title=" sets it to an
      // empty text. "=x", without a name, does not get here.
      const size_t equals = arg.find('=');
      // Compares the whole name, so "sched=..." is no match. The schedule is kept apart because it
      // is set with SetCliSchedule and not through the field table.
      if (arg.compare(0, equals, "schedule") == 0) {
        o.schedule = arg.substr(equals + 1);
        o.scheduleGiven = true;
      } else {
        o.assignments.emplace_back(arg.substr(0, equals), arg.substr(equals + 1));
      }
    } else {
      // An empty argument gets the second message: arg[0] of an empty const string is the null
      // character.
      error = (arg[0] == '-' ? "unknown option " : "not an option or FIELD=VALUE: ") + arg;
      return false;
    }
  }
  if (o.passwordPrompt && o.passwordFd >= 0) {
    error = "give --password or --password-fd, not both";
    return false;
  }
  if (wait) {
    if (!before && !after) {
      error = "--wait goes with --before or --after";
      return false;
    }
    // Waiting applies to each command that was given: "--wait --before make" sets wait-before and
    // leaves wait-after alone.
    if (before) o.assignments.emplace_back("wait-before", "yes");
    if (after) o.assignments.emplace_back("wait-after", "yes");
  }
  return true;
}

namespace {

// The items of a backup from --source and --exclude.
bool BackupItems(const CliJobOptions& o, FileItemList& items, CliProblems& problems) {
  // Sources and excludes share one list, so a path given twice, or once as each, is reported as a
  // duplicate; the first one stays.
  auto offer = [&](const std::string& option, uint32_t flags, std::string path) {
    for (const auto& item : items) {
      if (PathsEqual(item->strPath, path)) {
        problems.push_back({option, DuplicateItemMessage(path)});
        return;
      }
    }
    items.push_back(std::make_unique<FileItem>(FileItem{flags, std::move(path)}));
  };
  // An existing folder is taken with its subfolders and a trailing slash. Anything else has to
  // exist or have a wildcard in its name; whether the wildcard matches something is not checked.
  for (const std::string& given : o.sources) {
    const std::string path = AbsolutePath(given);
    if (given.empty()) problems.push_back({"source", "a path is needed"});
    else if (IsFolder(path)) offer("source", ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, AddTrailingSlash(path));
    else if (PathExists(path) || HasWildcard(path)) offer("source", ITEM_INCLUDE | ITEM_FILE, path);
    else problems.push_back({"source", path + " does not exist"});
  }
  // Excludes are items without ITEM_INCLUDE, and they need not exist. A trailing slash makes one a
  // folder even when nothing is there. The test for an empty text has to come first, because
  // path.back() needs at least one character.
  for (const std::string& given : o.excludes) {
    const std::string path = AbsolutePath(given);
    if (given.empty()) problems.push_back({"exclude", "a path or pattern is needed"});
    else if (path.back() == '/' || IsFolder(path)) offer("exclude", ITEM_FOLDER | ITEM_SUBFOLDERS, AddTrailingSlash(path));
    else offer("exclude", ITEM_FILE | ITEM_SUBFOLDERS, path);
  }
  return true;
}

// A new restore job's mode, protection and items from its index file, read as the location page
// reads it (ReadIndexItems: a damaged or foreign file gives nothing).
bool ReadIndex(const std::string& path, CliJob& job, CliProblems& problems) {
  IndexItems read;
  int err = 0;
  std::string problem;
  if (!ReadIndexItems(path, read, err, problem, DefaultServices().Files())) {
    // `err` tells a file that could not be read from one that was read but is no index.
    problems.push_back({"index", err != 0 ? "cannot read " + path + ": " + problem
                                          : path + " is not a backup index: " + problem});
    return false;
  }
  if (read.lines.empty()) {
    problems.push_back({"index", path + " lists no files"});
    return false;
  }
  JobSettingsRecord& s = job.Settings();
  // The caller has already checked the path as JobField::IndexFile, so it can go into the record
  // here.
  SetFieldText(s.szFirstFolder, path);
  job.items.clear();
  ApplyIndexItems(std::move(read), s, job.items);
  return true;
}

// The added slash keeps "/a/bc" from counting as below "/a/b". The folder itself is not below
// itself, so callers that want it compare it separately.
bool Under(const std::string& path, const std::string& folder) {
  const std::string prefix = AddTrailingSlash(folder);
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// --item: only the items whose restore path is one of those given, or lies below one of them.
// --restore-to: every item's restore path moved below DIR, keeping its place below the folder
// that all of them share, so that no two files meet.
bool SelectRestoreItems(const CliJobOptions& o, CliJob& job, CliProblems& problems) {
  // The strPath of a restore item is an index line, holding both a restore path and a location.
  // lines[i] stays matched to job.items[i] all through this function.
  std::vector<IndexLine> lines(job.items.size());
  std::string error;
  for (size_t i = 0; i < job.items.size(); ++i) {
    if (!ParseIndexLine(job.items[i]->strPath, lines[i], error)) {
      problems.push_back({"item", job.items[i]->strPath + ": " + error});
      return false;
    }
  }
  if (!o.items.empty()) {
    // The choice starts from nothing, so it replaces an earlier one. Items that are not chosen
    // stay in the list without ITEM_INCLUDE.
    for (auto& item : job.items) item->dwFlags &= ~ITEM_INCLUDE;
    for (const std::string& given : o.items) {
      // Without the trailing slash, "/home/me/Docs/" can match an item of exactly that path as
      // well as those below it.
      const std::string wanted = RemoveTrailingSlash(AbsolutePath(given));
      bool found = false;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (PathsEqual(lines[i].path, wanted) || Under(lines[i].path, wanted)) {
          job.items[i]->dwFlags |= ITEM_INCLUDE;
          found = true;
        }
      }
      if (!found) problems.push_back({"item", wanted + " is not in the index"});
    }
  }
  if (o.restoreToGiven) {
    if (o.restoreTo.empty()) {
      problems.push_back({"restore-to", "a folder is needed"});
      return false;
    }
    const std::string target = AbsolutePath(o.restoreTo);
    // A target that does not exist yet is accepted; only one that exists as something other than a
    // folder is refused.
    if (PathExists(target) && !IsFolder(target)) {
      problems.push_back({"restore-to", RULE_NOT_A_FOLDER});
      return false;
    }
    // Climbing with FolderOf can only reach a shared "/" from absolute paths, so all of them are
    // tested before anything is changed.
    for (const IndexLine& line : lines) {
      if (line.path.empty() || line.path[0] != '/') {
        problems.push_back({"restore-to", "the restore path " + line.path + " is not absolute"});
        return false;
      }
    }
    // The deepest folder that holds every file ("/" at the least).
    std::string common = FolderOf(lines.front().path);
    // The folder only ever moves up, so lines already passed stay below it. With /home/me/a/x and
    // /home/me/b/y it starts at /home/me/a and the second line raises it to /home/me. When
    // FolderOf gives the same folder again, the top is reached and the loop must end.
    for (const IndexLine& line : lines) {
      while (!Under(line.path, common)) {
        const std::string up = FolderOf(common);
        if (up == common) {
          problems.push_back({"restore-to", "the restore paths share no folder"});
          return false;
        }
        common = up;
      }
    }
    // With /home/me shared and the target /mnt/out, /home/me/a/x becomes /mnt/out/a/x. Only the
    // restore path changes; the location is written back as it was. Items that are not chosen move
    // too.
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string relative = lines[i].path.substr(AddTrailingSlash(common).size());
      job.items[i]->strPath = FormatIndexLine(AddTrailingSlash(target) + relative, lines[i].location);
    }
  }
  return problems.empty();
}

}  // namespace

// Options that do not suit the type end the work before the job is touched. After that the restore
// items, the assignments, the schedule, the backup items and the trust options follow in this
// order. When false is returned the job may be partly changed, so it should be dropped, not saved.
bool ApplyCliJobOptions(const CliJobOptions& o, bool isNew, CliJob& job, CliProblems& problems) {
  const size_t before = problems.size();
  const int32_t type = job.Settings().nJobType;
  const char* typeName = CliJobTypeName(type);
  auto notFor = [&](const std::string& what) { problems.push_back({what, std::string("is not a setting of ") + typeName + " jobs"}); };
  if (type != JOB_BACKUP && (!o.sources.empty() || !o.excludes.empty())) notFor(o.sources.empty() ? "exclude" : "source");
  if (type != JOB_RESTORE && (!o.items.empty() || !o.index.empty() || o.restoreToGiven))
    notFor(!o.index.empty() ? "index" : o.items.empty() ? "restore-to" : "item");
  if (type == JOB_SYNCHRONIZE && (o.passwordPrompt || o.passwordFd >= 0)) notFor("password");
  if (problems.size() != before) return false;

  if (type == JOB_RESTORE) {
    if (isNew) {
      if (o.index.empty()) {
        problems.push_back({"index", RULE_ENTER_INDEX});
        return false;
      }
      // The path is checked for its form before the file is opened, and the problem is renamed to
      // the CLI's field name.
      JobRuleProblems rules;
      const std::string path = AbsolutePath(o.index);
      if (!CheckJobFieldText(JobField::IndexFile, path, rules)) {
        AddRuleProblems(rules, type, problems);
        return false;
      }
      if (!ReadIndex(path, job, problems)) return false;
    } else if (!o.index.empty()) {
      problems.push_back({"index", "the index file of a restore job cannot be changed"});
      return false;
    }
    if ((!o.items.empty() || o.restoreToGiven) && !SelectRestoreItems(o, job, problems)) return false;
  }
  // Goes on after a problem, so that every bad assignment is reported. When a field is given
  // twice, both are set in turn and the later one stays.
  for (const auto& [name, text] : o.assignments) {
    const CliField* field = FindCliField(name, type);
    if (!field) {
      problems.push_back({name, "no such field of " + std::string(typeName) + " jobs"});
      continue;
    }
    // Fields marked Imported are refused here too, though ReadJob in cli_job_json.cpp takes them.
    if (field->access != CliFieldAccess::Settable) {
      problems.push_back({name, "cannot be changed"});
      continue;
    }
    SetCliField(*field, job, text, problems);
  }
  if (o.scheduleGiven) SetCliSchedule(job.Settings(), o.schedule, problems);
  // Without --source and --exclude the job keeps its items. With only --exclude the new list holds
  // no source.
  if (type == JOB_BACKUP && (!o.sources.empty() || !o.excludes.empty())) {
    FileItemList items;
    BackupItems(o, items, problems);
    job.items = std::move(items);  // given sources and excludes replace the list
  }
  // Trust options are applied only once everything before them was taken.
  if (problems.size() == before) ApplyCliTrustOptions(o.trust, isNew, job, problems);
  return problems.size() == before;
}

// Success depends on the rules found in this call, not on problems that were already in the list.
// The job is only read.
bool CheckCliJob(const CliJob& job, CliProblems& problems, bool passwordKnown) {
  JobRuleProblems rules;
  JobRuleContext context;
  context.passwordKnown = passwordKnown;
  CheckJob(job.Settings(), job.items, rules, context);
  CheckJobFolders(job.Settings(), rules);
  AddRuleProblems(rules, job.Settings().nJobType, problems);
  return rules.empty();
}

// ---- passwords

namespace {

// One line from `fd`, without its line end; at most 4096 bytes.
bool ReadLine(int fd, std::string& line, std::string& error) {
  // Reads byte by byte, so nothing after the line end is taken from the descriptor. The end of the
  // input also ends the line: a password without a line feed is accepted, and empty input gives an
  // empty one.
  line.clear();
  char c = 0;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    // A signal that interrupts read is no failure; the read is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read the password: " + SystemErrorText(errno);
      return false;
    }
    if (n == 0 || c == '\n') break;
    line += c;
    if (line.size() > 4096) {
      error = "the password is too long";
      return false;
    }
  }
  // Input with Windows line ends, "abc\r\n", gives "abc"; just one "\r" is removed.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// The terminal's settings while echo is off, put back by a signal that ends the process meanwhile.
int g_quietTerminal = -1;
// These are globals because a signal handler gets nothing but the signal number. A descriptor of
// -1 means that there is nothing to put back.
termios g_terminalSettings{};

// After restoring the terminal it sets the default action and raises the signal again, so the
// process ends by that signal and its parent can see so.
void RestoreTerminalAndDie(int signal) {
  if (g_quietTerminal >= 0) tcsetattr(g_quietTerminal, TCSAFLUSH, &g_terminalSettings);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Opens /dev/tty instead of using standard input and output, so the question reaches the user even
// when both are redirected.
bool AskOnTerminal(const char* prompt, std::string& answer, std::string& error) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    error = "--password needs a terminal; use --password-fd N to give it from a file descriptor";
    return false;
  }
  termios old{};
  const bool isTerminal = tcgetattr(tty, &old) == 0;
  using Handler = void (*)(int);
  Handler previous[3] = {};
  constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  if (isTerminal) {
    // The saved settings and the descriptor are filled in before the handlers are installed, so a
    // handler cannot run with half of them.
    g_terminalSettings = old;
    g_quietTerminal = tty;
    for (int i = 0; i < 3; ++i) previous[i] = std::signal(kSignals[i], RestoreTerminalAndDie);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the line feed of the Enter key, so the next output starts on a new line.
    // TCSAFLUSH also throws away what was typed before the prompt.
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  [[maybe_unused]] ssize_t written = write(tty, prompt, std::char_traits<char>::length(prompt));
  const bool read = ReadLine(tty, answer, error);
  if (isTerminal) {
    // Echo comes back first, then the descriptor is cleared and the earlier handlers return; a
    // signal before that still restores the terminal.
    tcsetattr(tty, TCSAFLUSH, &old);
    g_quietTerminal = -1;
    for (int i = 0; i < 3; ++i) std::signal(kSignals[i], previous[i]);
  }
  close(tty);
  return read;
}

}  // namespace

// A descriptor takes precedence and is read once, whatever `confirm` says; only a password typed
// at the terminal is asked for a second time.
bool ReadCliPassword(const CliJobOptions& o, bool confirm, std::string& password, std::string& error) {
  if (o.passwordFd >= 0) return ReadLine(o.passwordFd, password, error);
  if (!AskOnTerminal("Password: ", password, error)) return false;
  if (!confirm) return true;
  std::string again;
  if (!AskOnTerminal("Confirm Password: ", again, error)) return false;
  if (again != password) {
    error = "the two passwords do not agree";
    return false;
  }
  return true;
}

// The password of --password or --password-fd into the job, checked; the password flag of a backup
// set with it. True when none was asked for.
bool TakeCliPassword(const CliJobOptions& options, CliJob& job, CliProblems& problems) {
  if (!options.passwordPrompt && options.passwordFd < 0) return true;
  std::string password, error;
  // A backup's password is typed twice, that of another job type once.
  if (!ReadCliPassword(options, job.Settings().nJobType == JOB_BACKUP, password, error)) {
    problems.push_back({"password", error});
    return false;
  }
  JobRuleProblems rules;
  if (!AddProblem(rules, CheckJobPassword(job.Settings().nJobType, password))) {
    AddRuleProblems(rules, job.Settings().nJobType, problems);
    return false;
  }
  // Stored only after the check, so a refused password leaves the job's record as it was.
  SetFieldText(job.Settings().szPassword, password);
  if (job.Settings().nJobType == JOB_BACKUP) job.Settings().dwOptions |= JOBOPT_PASSWORD;
  return true;
}

