// The records one run of a job works on, made the way the tests of every job type need them: the
// job's list entry (no last or next run yet), its settings with the name, an options record at the
// Detailed level, an empty item list, and the services of the run: the system's, with the clock
// fixed at 05/17/2026 02:30 PM.
#pragma once

#include <memory>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/services/platform_services.h"
#include "store/job_records.h"

namespace testsupport {

// Puts `files` in the place of the file system of `services` for the life of the object, and the
// one before back afterwards.
class FilesInUse {
 public:
  FilesInUse(PlatformServices& services, FileSystem& files) : m_services(services), m_previous(services) {
    services = services.WithFiles(files);
  }
  ~FilesInUse() { m_services = m_previous; }
  FilesInUse(const FilesInUse&) = delete;
  FilesInUse& operator=(const FilesInUse&) = delete;

 private:
  PlatformServices& m_services;
  PlatformServices m_previous;
};

struct JobRunRecords {
  std::unique_ptr<JobListRecord> entry = NewZeroRecord<JobListRecord>();
  std::unique_ptr<JobSettingsRecord> settings = NewZeroRecord<JobSettingsRecord>();
  std::unique_ptr<OptionsRecord> options = NewZeroRecord<OptionsRecord>();
  FileItemList items;
  FixedClock clock{LocalDateTime{2026, 5, 17, 14, 30, 0}};
  PlatformServices services = SystemServices().WithClock(clock);

  JobRunRecords(uint32_t nJobId, int32_t nJobType, std::string_view name) {
    entry->nJobId = nJobId;
    entry->nJobType = nJobType;
    entry->dtLastRun = DateTimeStamp::NoDate();
    entry->dtNextRun = DateTimeStamp::NoDate();
    settings->nJobId = nJobId;
    settings->nJobType = nJobType;
    SetFieldText(settings->szName, name);
    options->dwLogFlags = LOG_DETAILED;
  }
};

}  // namespace testsupport
