// verify ID: the newest backup of a job checked against its index file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/dispatch/startup_checks.h"
#include "cli/cli_commands.h"
#include "engine/backup/backup_verify.h"
#include "platform/fs/file_utilities.h"
#include "store/record_file.h"

namespace {

// Ten digits are enough for UINT32_MAX (4294967295), and even 9999999999 fits in unsigned long
// long, so the range test below sees the true number and refuses it. Zero is never a valid id.
bool ParseId(const std::string& text, uint32_t& id) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value == 0 || value > UINT32_MAX) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

int Failed(const std::string& text) {
  std::fprintf(stderr, "ostrana-cli: %s\n", text.c_str());
  return CLI_EXIT_FAILED;
}

}  // namespace

// Finds the job, then its folder, then the newest index there, and checks the archives against
// that index. Each step needs the one before, so the first failure ends the command.
int CliVerify(const CliOptions& options) {
  uint32_t id = 0;
  if (options.arguments.size() != 1 || !ParseId(options.arguments.front(), id)) {
    std::fputs("ostrana-cli: verify needs the id of one backup job\n", stderr);
    PrintUsage(stderr);
    return CLI_EXIT_USAGE;
  }
  if (!DatabaseFilePresent()) return Failed(DATABASE_PROBLEM_TEXT);
  JobList jobs;
  if (!LoadJobList(jobs)) return CLI_EXIT_FAILED;  // the reason has been printed
  const JobListRecord* entry = nullptr;
  // `entry` points into `jobs`, which must therefore live as long as it is used.
  for (const auto& job : jobs) {
    if (job->nJobId == id) entry = job.get();
  }
  if (!entry) return Failed("there is no job " + std::to_string(id));
  if (entry->nJobType != JOB_BACKUP) return Failed("job " + std::to_string(id) + " is not a backup");
  JobSettingsList settingsList;
  // An empty list is refused as well, because the next line takes its first element.
  if (!LoadJobSettings(settingsList, *entry) || settingsList.empty()) return CLI_EXIT_FAILED;
  const JobSettingsRecord& settings = *settingsList.front();

  FileSystem& fs = SystemFileSystem();
  const std::string folder = RemoveTrailingSlash(FieldText(settings.szFirstFolder));
  const std::string index = NewestBackupIndex(fs, folder.empty() ? std::string("/") : folder, id);
  if (index.empty()) return Failed("no index file of job " + std::to_string(id) + " in " + folder);
  IndexCheck check;
  std::string error;
  // False means that the check itself could not be carried out. Damage that it found is no error
  // here; it is listed in `check.problems`.
  if (!CheckBackupIndex(fs, index, std::string(FieldText(settings.szPassword)), check, error)) return Failed(error);

  std::string text;
  // One line for each problem, then the summary as the last line.
  for (const std::string& problem : check.problems) text += problem + "\n";
  text += index + " : " + std::to_string(check.nFiles) + " files in " + std::to_string(check.nArchives) +
          " archives, " + (check.problems.empty() ? std::string("all sound") : std::to_string(check.problems.size()) + " problems") +
          "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  // ferror also catches a write that failed before the flush. A result that never reached its
  // reader must not end as a success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return CLI_EXIT_FAILED;
  return check.problems.empty() ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
