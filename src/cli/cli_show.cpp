// show ID...: every field of the jobs, one a line, with their items and extra settings.
#include <cstdio>

#include "cli/cli_commands.h"
#include "cli/cli_help.h"
#include "cli/cli_jobs.h"

namespace {

// Pads the name so that values start in the same column: "id" gets its colon and 16 blanks, 19
// characters in all. A name of 18 characters or more gets one blank and pushes its value to the
// right.
void Line(std::string& text, const std::string& name, const std::string& value) {
  text += name + ":";
  text.append(name.size() < 18 ? 18 - name.size() : 1, ' ');
  text += value + "\n";
}

}  // namespace

int CliShow(const CliOptions& options) {
  const std::vector<std::string>& args = options.arguments;
  if (WantsHelp(args)) return PrintCommandHelp("show", stdout);
  std::vector<uint32_t> ids;
  if (!ParseCliJobIds(args, ids)) return CLI_EXIT_USAGE;
  if (ids.empty()) {
    std::fputs("ostrana-cli: show needs the id of a job\n", stderr);
    PrintCommandHelp("show", stderr);
    return CLI_EXIT_USAGE;
  }
  JobList jobs;
  if (!LoadJobListForReading(jobs)) return CLI_EXIT_FAILED;
  // An id that is unknown or can't be loaded only sets the failure status; the remaining jobs are
  // still shown.
  int status = CLI_EXIT_OK;
  std::string text;
  for (uint32_t id : ids) {
    const JobListRecord* entry = FindEntry(jobs, id);
    CliJob job;
    std::string error;
    if (!entry) {
      std::fprintf(stderr, "ostrana-cli: no job with id %u\n", id);
      status = CLI_EXIT_FAILED;
      continue;
    }
    if (!LoadCliJob(*entry, job, error)) {
      std::fprintf(stderr, "ostrana-cli: %s\n", error.c_str());
      status = CLI_EXIT_FAILED;
      continue;
    }
    if (!text.empty()) text += "\n";
    Line(text, "id", std::to_string(id));
    for (const CliField& field : CliFields()) {
      // `types` is a bit mask with one bit for each job type: a job of type 2 is tested against 1
      // << 2, which is 4. Fields that don't apply to this type are left out.
      if (!(field.types & (1u << job.Settings().nJobType))) continue;
      Line(text, field.name, GetCliField(field, job, entry));
      // The schedule is not printed from the field table itself, so its line is added right after
      // the switch it belongs to.
      if (std::string_view(field.name) == "use-schedule") Line(text, "schedule", GetCliSchedule(job.Settings()));
    }
    for (const auto& [name, value] : CliTrustLines(job)) Line(text, name, value);
    for (const auto& item : job.items) Line(text, "item", FormatCliItem(*item));
    for (const auto& [key, value] : job.extras.Values()) Line(text, "extras." + key, value);
  }
  // Everything goes out in one write. The flush makes an error such as a full disk show up here,
  // while the exit code can still report it.
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) status = CLI_EXIT_FAILED;
  return status;
}
