// Job store: the four fixed-size records that hold every job and the program's options, exactly as
// they lie in their files (little-endian, no padding beyond what the layout shows). The store knows
// nothing of runs, windows or schedules; it keeps and hands out records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/date_time_stamp.h"

// Job types (nJobType).
enum JobType : int32_t { JOB_BACKUP = 0, JOB_RESTORE = 1, JOB_SYNCHRONIZE = 2 };
// Backup types (nBackupType).
enum BackupType : int32_t { BACKUP_FULL = 0, BACKUP_DIFFERENTIAL = 1, BACKUP_INCREMENTAL = 2 };
// Schedule kinds (nScheduleKind).
enum ScheduleKind : int32_t {
  SCHEDULE_ONCE = 0,
  SCHEDULE_EVERYDAY = 1,
  SCHEDULE_WEEKDAYS = 2,
  SCHEDULE_MONTHDAYS = 3,
  SCHEDULE_CUSTOM = 4,
};
// Run states (nRunState).
enum RunState : int32_t { RUNSTATE_IDLE = 0, RUNSTATE_QUEUED = 3 };

// OptionsRecord::dwGeneralFlags
constexpr uint32_t GEN_RUN_AT_LOGON = 0x1;
constexpr uint32_t GEN_MINIMIZE_AT_START = 0x2;
constexpr uint32_t GEN_SHOW_TIPS = 0x4;
// OptionsRecord::dwMailFlags
constexpr uint32_t MAIL_ENABLED = 0x1;
constexpr uint32_t MAIL_LOGIN_NONE = 0x2;
constexpr uint32_t MAIL_LOGIN_SECURE = 0x4;
constexpr uint32_t MAIL_LOGIN_PLAIN = 0x8;
// OptionsRecord::dwLogFlags
constexpr uint32_t LOG_RETENTION = 0x1;
constexpr uint32_t LOG_DETAILED = 0x2;
constexpr uint32_t LOG_SUMMARY = 0x4;

// JobSettingsRecord::dwOptions, by job type.
constexpr uint32_t JOBOPT_DELETE_SOURCE = 0x1;      // backup
constexpr uint32_t JOBOPT_OVERWRITE = 0x1;          // restore
constexpr uint32_t JOBOPT_DELETE_ORPHANS = 0x1;     // synchronize
constexpr uint32_t JOBOPT_KEEP_ARCHIVE_BIT = 0x2;
constexpr uint32_t JOBOPT_ERASE_DESTINATION = 0x4;
constexpr uint32_t JOBOPT_NO_TOC = 0x8;
constexpr uint32_t JOBOPT_EXCLUDE_HIDDEN = 0x10;
constexpr uint32_t JOBOPT_EXCLUDE_READONLY = 0x20;
constexpr uint32_t JOBOPT_EXCLUDE_SYSTEM = 0x40;
constexpr uint32_t JOBOPT_PASSWORD = 0x80;

// JobSettingsRecord::dwActions
constexpr uint32_t ACT_RUN_BEFORE = 0x1;
constexpr uint32_t ACT_WAIT_BEFORE = 0x2;
constexpr uint32_t ACT_RUN_AFTER = 0x4;
constexpr uint32_t ACT_WAIT_AFTER = 0x8;
constexpr uint32_t ACT_EMAIL = 0x10;
constexpr uint32_t ACT_EMAIL_ALWAYS = 0x20;
constexpr uint32_t ACT_EMAIL_ON_ERROR = 0x40;

// FileItemRecord::dwFlags
constexpr uint32_t ITEM_INCLUDE = 0x1;
constexpr uint32_t ITEM_SUBFOLDERS = 0x2;
constexpr uint32_t ITEM_FOLDER = 0x4;
constexpr uint32_t ITEM_FILE = 0x8;
// Set on every record of an item whose path did not fit one record but the last: the path goes on
// in the next record. Never set in memory.
constexpr uint32_t ITEM_CONTINUED = 0x80000000u;

#pragma pack(push, 4)

struct OptionsRecord {
  uint8_t reserved0[4];
  uint32_t nNextJobId;
  uint8_t reserved8[28];
  uint32_t dwGeneralFlags;
  uint32_t dwMailFlags;
  uint32_t dwLogFlags;
  int32_t nLogsToKeep;
  uint8_t reserved52[4];
  uint32_t nSmtpPort;
  uint8_t reserved60[260];
  char szSmtpServer[200];
  char szMailUser[100];
  char szMailPassword[50];
  char szMailFrom[100];
  char szMailTo[100];
  char szMailSubject[200];
  uint8_t filler1070[2];
  int32_t nLastOptionsPage;
  uint8_t reserved1076[4];
};

struct JobListRecord {
  uint32_t nJobId;
  int32_t nJobType;
  int32_t nRunState;          // guarded by RunStateLock
  DateTimeStamp dtLastRun;    // guarded by RunStateLock
  DateTimeStamp dtNextRun;    // guarded by RunStateLock
  char szName[60];
  uint8_t bStopRequested;     // read and written atomically (StopRequested/SetStopRequested)
  uint8_t filler97[3];
  int32_t nLastPage;
  int32_t nRecordMark;
};

struct JobSettingsRecord {
  uint32_t nJobId;
  int32_t nJobType;
  uint8_t reserved8[4];
  int32_t nBackupType;
  uint32_t dwOptions;
  int32_t nTimeStampFormat;
  int32_t nMode;
  int32_t nCompressionLevel;
  int32_t bUseSchedule;
  int32_t nScheduleKind;
  int32_t nIntervalDays;
  int32_t nIntervalHours;
  int32_t nIntervalMinutes;
  uint32_t dwDayMask;
  DateTimeStamp dtScheduleStart;
  uint32_t dwActions;
  uint8_t reserved72[4];
  char szName[60];
  char szFirstFolder[260];
  char szSecondFolder[260];
  char szFileName[260];
  char szProgramBefore[260];
  char szProgramAfter[260];
  char szPassword[20];
  int32_t nLastPage;
  uint8_t reserved1460[4];
};

// One record of a job's ".dbf" file. In memory a file item is a FileItem, whose path has no limit.
struct FileItemRecord {
  uint32_t dwFlags;
  char szPath[264];
};

#pragma pack(pop)

static_assert(sizeof(OptionsRecord) == 1080);
static_assert(offsetof(OptionsRecord, nNextJobId) == 4);
static_assert(offsetof(OptionsRecord, dwGeneralFlags) == 36);
static_assert(offsetof(OptionsRecord, dwMailFlags) == 40);
static_assert(offsetof(OptionsRecord, dwLogFlags) == 44);
static_assert(offsetof(OptionsRecord, nLogsToKeep) == 48);
static_assert(offsetof(OptionsRecord, nSmtpPort) == 56);
static_assert(offsetof(OptionsRecord, szSmtpServer) == 320);
static_assert(offsetof(OptionsRecord, szMailUser) == 520);
static_assert(offsetof(OptionsRecord, szMailPassword) == 620);
static_assert(offsetof(OptionsRecord, szMailFrom) == 670);
static_assert(offsetof(OptionsRecord, szMailTo) == 770);
static_assert(offsetof(OptionsRecord, szMailSubject) == 870);
static_assert(offsetof(OptionsRecord, nLastOptionsPage) == 1072);

static_assert(sizeof(JobListRecord) == 108);
static_assert(offsetof(JobListRecord, nJobId) == 0);
static_assert(offsetof(JobListRecord, nJobType) == 4);
static_assert(offsetof(JobListRecord, nRunState) == 8);
static_assert(offsetof(JobListRecord, dtLastRun) == 12);
static_assert(offsetof(JobListRecord, dtNextRun) == 24);
static_assert(offsetof(JobListRecord, szName) == 36);
static_assert(offsetof(JobListRecord, bStopRequested) == 96);
static_assert(offsetof(JobListRecord, nLastPage) == 100);
static_assert(offsetof(JobListRecord, nRecordMark) == 104);

static_assert(sizeof(JobSettingsRecord) == 1464);
static_assert(offsetof(JobSettingsRecord, nJobType) == 4);
static_assert(offsetof(JobSettingsRecord, nBackupType) == 12);
static_assert(offsetof(JobSettingsRecord, dwOptions) == 16);
static_assert(offsetof(JobSettingsRecord, nTimeStampFormat) == 20);
static_assert(offsetof(JobSettingsRecord, nMode) == 24);
static_assert(offsetof(JobSettingsRecord, nCompressionLevel) == 28);
static_assert(offsetof(JobSettingsRecord, bUseSchedule) == 32);
static_assert(offsetof(JobSettingsRecord, nScheduleKind) == 36);
static_assert(offsetof(JobSettingsRecord, nIntervalDays) == 40);
static_assert(offsetof(JobSettingsRecord, nIntervalHours) == 44);
static_assert(offsetof(JobSettingsRecord, nIntervalMinutes) == 48);
static_assert(offsetof(JobSettingsRecord, dwDayMask) == 52);
static_assert(offsetof(JobSettingsRecord, dtScheduleStart) == 56);
static_assert(offsetof(JobSettingsRecord, dwActions) == 68);
static_assert(offsetof(JobSettingsRecord, szName) == 76);
static_assert(offsetof(JobSettingsRecord, szFirstFolder) == 136);
static_assert(offsetof(JobSettingsRecord, szSecondFolder) == 396);
static_assert(offsetof(JobSettingsRecord, szFileName) == 656);
static_assert(offsetof(JobSettingsRecord, szProgramBefore) == 916);
static_assert(offsetof(JobSettingsRecord, szProgramAfter) == 1176);
static_assert(offsetof(JobSettingsRecord, szPassword) == 1436);
static_assert(offsetof(JobSettingsRecord, nLastPage) == 1456);

static_assert(sizeof(FileItemRecord) == 268);
static_assert(offsetof(FileItemRecord, szPath) == 4);

// A job's file item in memory: the flags of its records (without ITEM_CONTINUED) and its whole path.
struct FileItem {
  uint32_t dwFlags = 0;
  std::string strPath;
};

// Record lists own separately allocated records, so entries keep their address while a list grows.
using OptionsList = std::vector<std::unique_ptr<OptionsRecord>>;
using JobList = std::vector<std::unique_ptr<JobListRecord>>;
using JobSettingsList = std::vector<std::unique_ptr<JobSettingsRecord>>;
using FileItemList = std::vector<std::unique_ptr<FileItem>>;

// Zero-filled records, as the program makes every new record before setting fields.
template <typename Record>
std::unique_ptr<Record> NewZeroRecord() {
  auto record = std::make_unique<Record>();
  std::memset(record.get(), 0, sizeof(Record));
  return record;
}

// The text of a fixed text field: up to its terminator, or the whole area when it has none.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Cuts `text` to at most `maxBytes` bytes without splitting a UTF-8 character.
std::string_view CutOnCharBoundary(std::string_view text, size_t maxBytes);

// Stores `text` in a fixed text field, cut to the field's usable length on a character boundary.
// Bytes after the terminator are left as they were. Returns false when the text had to be cut.
template <size_t N>
bool SetFieldText(char (&field)[N], std::string_view text) {
  std::string_view kept = CutOnCharBoundary(text, N - 1);
  std::memcpy(field, kept.data(), kept.size());
  field[kept.size()] = '\0';
  return kept.size() == text.size();
}

// The text shown for a job type: "Backup", "Restore", "Synchronize" (empty for unknown values).
std::string_view JobTypeText(int32_t nJobType);
