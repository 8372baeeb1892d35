/*
 * Keeps the options, the job list, job settings and item lists as flat files of fixed-size records
 * in the data folder. Reading passes through ReadRecordsOf into a local list, which replaces the
 * caller's list only on success; writing builds the whole file in memory and hands it to
 * WriteFileBytes. Two things take a detour: passwords go to the credential store and are zeroed in
 * the bytes written, and item paths are split over several records and joined again on reading.
 * File failures are shown to the user here, so callers get no more than a bool or a zero id.
 */
#include "store/record_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/fs/atomic_file.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/program_folders.h"
#include "platform/services/platform_services.h"
#include "store/message_reporter.h"
#include "store/options_lock.h"
#include "store/password_at_rest.h"
#include "store/run_state.h"

namespace {

// One byte of the field is held back for the terminating zero, which the memset in
// AppendItemRecords supplies.
constexpr size_t kUsablePath = sizeof(FileItemRecord::szPath) - 1;

void ShowOpenProblem(const std::string& path) { ShowMessage("Problem Opening Database - " + path); }

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  int err = 0;
  AtomicWriteStep step;
  if (WriteFileAtomically(path, bytes, err, step, DefaultServices().Files())) return true;
  // The step tells a file that could not be created, reported by its path, from a later failure,
  // reported by the system's error text.
  if (step == AtomicWriteStep::Create) ShowOpenProblem(path);
  else ShowMessage(SystemErrorText(err));
  return false;
}

template <typename Record>
void AppendRecord(const Record& record, std::string& bytes) {
  // The record's memory is the file format, so changing the layout of a record type changes its
  // files too.
  bytes.append(reinterpret_cast<const char*>(&record), sizeof(Record));
}

// The records of one item: the path cut into pieces of at most 263 bytes (on UTF-8 character
// boundaries where the text allows), all pieces but the last flagged ITEM_CONTINUED.
void AppendItemRecords(const FileItem& item, std::string& bytes) {
  const uint32_t flags = item.dwFlags & ~ITEM_CONTINUED;
  std::string_view rest = item.strPath;
  // The test comes last so that an item with an empty path still writes one record and is not
  // lost.
  do {
    std::string_view piece = CutOnCharBoundary(rest, kUsablePath);
    // Without this an empty piece would leave `rest` as it was and the loop would never end.
    if (piece.empty() && !rest.empty()) piece = rest.substr(0, kUsablePath);  // not UTF-8
    // This must come before the flags are set: the piece is the last one exactly when nothing is
    // left after it.
    rest.remove_prefix(piece.size());
    FileItemRecord record;
    std::memset(&record, 0, sizeof record);
    record.dwFlags = flags | (rest.empty() ? 0 : ITEM_CONTINUED);
    std::memcpy(record.szPath, piece.data(), piece.size());
    AppendRecord(record, bytes);
  } while (!rest.empty());
}

// Joins the records of an item file, in order, into items.
class CFileItemAssembler {
 public:
  void Add(const FileItemRecord& record) {
    // Only the first record of a chain gives the item its flags; later ones add nothing but path
    // text.
    if (!m_current) {
      m_current = std::make_unique<FileItem>();
      m_current->dwFlags = record.dwFlags & ~ITEM_CONTINUED;
    }
    m_current->strPath += FieldText(record.szPath);
    // The move leaves m_current null, which makes the next record start a new item.
    if (!(record.dwFlags & ITEM_CONTINUED)) m_items.push_back(std::move(m_current));
  }
  FileItemList Finish() {
    if (m_current) m_items.push_back(std::move(m_current));  // a chain cut short by the end of the file
    return std::move(m_items);
  }

 private:
  FileItemList m_items;
  std::unique_ptr<FileItem> m_current;
};

// Reads the file a block of records at a time and hands each record to `take`, the last, shorter
// piece zero-filled to a whole record, so that a list of a million items never has the file's
// bytes in memory beside it. False after telling the user why.
template <typename Record, typename Take>
bool ReadRecordsOf(const std::string& path, Take take) {
  int err = 0;
  std::unique_ptr<ReadableFile> file;
  if (!DefaultServices().Files().OpenForRead(path, file, err)) {
    ShowOpenProblem(path);
    return false;
  }
  std::vector<char> block(1024 * sizeof(Record));
  size_t held = 0;
  for (;;) {
    size_t got = 0;
    // Less than one record is held over between rounds, so there is always room in the block and a
    // count of zero means the end of the file, not a full buffer.
    if (!file->Read(block.data() + held, block.size() - held, got, err)) {
      ShowMessage(SystemErrorText(err));
      return false;
    }
    held += got;
    // Until the end only whole records are taken. With records of 100 bytes and 250 held, 200 are
    // used and 50 wait for the next read; if that read gets nothing, the 50 are taken as a short
    // last record.
    const size_t whole = got == 0 ? held : held - held % sizeof(Record);
    for (size_t at = 0; at < whole; at += sizeof(Record)) {
      Record record;
      std::memset(&record, 0, sizeof record);
      std::memcpy(&record, block.data() + at, std::min(sizeof(Record), whole - at));
      take(record);
    }
    // The unused tail moves to the front, where the next read continues it. The ranges may
    // overlap, hence memmove.
    std::memmove(block.data(), block.data() + whole, held - whole);
    held -= whole;
    if (got == 0) return true;
  }
}

// Every record of the file, each in a zero-filled allocation of its own.
template <typename Record>
bool ReadRecordList(const std::string& path, std::vector<std::unique_ptr<Record>>& records) {
  records.clear();
  return ReadRecordsOf<Record>(path, [&](const Record& record) {
    auto copy = NewZeroRecord<Record>();
    std::memcpy(copy.get(), &record, sizeof record);
    records.push_back(std::move(copy));
  });
}

CredentialKey MailKey(const std::string& path) {
  return CredentialKey{CredentialKind::MailPassword, 0, DatabaseOfFile(path)};
}
CredentialKey ZipKey(const std::string& path, uint32_t nJobId) {
  return CredentialKey{CredentialKind::ZipPassword, nJobId, DatabaseOfFile(path)};
}

}  // namespace

// Names the folder of a record file for use in credential keys. Resolving links and relative parts
// lets different spellings of one folder find the same password; a folder that cannot be resolved
// is used as given. The buffer from realpath is allocated with malloc and must be freed here.
std::string DatabaseOfFile(const std::string& path) {
  const std::string folder = FolderOf(path);
  char* resolved = realpath(folder.c_str(), nullptr);
  if (!resolved) return folder;
  std::string canonical = resolved;
  std::free(resolved);
  return canonical;
}

std::string JobFileName(uint32_t nJobId, std::string_view extension) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", nJobId);
  std::string name = "0000000000";
  name += digits;
  name += extension;
  // Keeping the last 12 characters pads the number: id 7 with ".dbj" gives "00000007.dbj", eight
  // digits and the extension.
  return name.size() > 12 ? name.substr(name.size() - 12) : name;
}

std::string OptionsFilePath() { return GetDataFolder() + OPTIONS_FILE_NAME; }
std::string JobListFilePath() { return GetDataFolder() + JOB_LIST_FILE_NAME; }
std::string JobDataFilePath(uint32_t nJobId, std::string_view extension) {
  return GetDataFolder() + JobFileName(nJobId, extension);
}

bool ReadRecordFile(const std::string& path, OptionsList& list) {
  OptionsList records;
  if (!ReadRecordList(path, records)) return false;
  // Just the first record is filled, to match the write side, which stores the password of the
  // front record alone.
  if (!records.empty())
    FillPasswordFromStore(records[0]->szMailPassword, sizeof records[0]->szMailPassword, MailKey(path));
  list = std::move(records);
  return true;
}

bool ReadRecordFile(const std::string& path, JobList& list) {
  JobList records;
  if (!ReadRecordList(path, records)) return false;
  list = std::move(records);
  return true;
}

bool ReadRecordFile(const std::string& path, JobSettingsList& list, uint32_t nJobId) {
  JobSettingsList records;
  if (!ReadRecordList(path, records)) return false;
  if (!records.empty())
    FillPasswordFromStore(records[0]->szPassword, sizeof records[0]->szPassword, ZipKey(path, nJobId));
  list = std::move(records);
  return true;
}

bool ReadRecordFile(const std::string& path, FileItemList& list) {
  CFileItemAssembler items;
  if (!ReadRecordsOf<FileItemRecord>(path, [&](const FileItemRecord& record) { items.Add(record); })) return false;
  list = items.Finish();
  return true;
}

bool WriteRecordFile(const std::string& path, const OptionsList& list) {
  std::string bytes;
  bytes.reserve(list.size() * sizeof(OptionsRecord));
  for (const auto& record : list) {
    // Works on a copy because the password is wiped below, while the caller's record must keep it
    // for use in memory.
    OptionsRecord copy = *record;
    if (&record == &list.front())
      MovePasswordToStore(copy.szMailPassword, sizeof copy.szMailPassword, MailKey(path));
    // Must follow the move to the store: an already emptied field would count as no password and
    // remove the stored entry. Each record is wiped, not just the first.
    std::memset(copy.szMailPassword, 0, sizeof copy.szMailPassword);
    AppendRecord(copy, bytes);
  }
  return WriteFileBytes(path, bytes);
}

bool WriteRecordFile(const std::string& path, const JobList& list) {
  std::string bytes;
  bytes.reserve(list.size() * sizeof(JobListRecord));
  for (const auto& entry : list) AppendRecord(SnapshotEntry(*entry), bytes);
  return WriteFileBytes(path, bytes);
}

bool WriteRecordFile(const std::string& path, const JobSettingsList& list, uint32_t nJobId) {
  std::string bytes;
  bytes.reserve(list.size() * sizeof(JobSettingsRecord));
  for (const auto& record : list) {
    JobSettingsRecord copy = *record;
    if (&record == &list.front()) MovePasswordToStore(copy.szPassword, sizeof copy.szPassword, ZipKey(path, nJobId));
    std::memset(copy.szPassword, 0, sizeof copy.szPassword);
    AppendRecord(copy, bytes);
  }
  return WriteFileBytes(path, bytes);
}

bool WriteRecordFile(const std::string& path, const FileItemList& list) {
  std::string bytes;
  // This is a minimum, since a long path takes more than one record; the string grows when needed.
  bytes.reserve(list.size() * sizeof(FileItemRecord));
  for (const auto& item : list) AppendItemRecords(*item, bytes);
  return WriteFileBytes(path, bytes);
}

bool LoadOptions(OptionsList& list) { return ReadRecordFile(OptionsFilePath(), list); }
bool SaveOptions(const OptionsList& list) { return WriteRecordFile(OptionsFilePath(), list); }

bool LoadJobList(JobList& list) {
  if (!ReadRecordFile(JobListFilePath(), list)) return false;
  // Whatever run state the file holds is replaced, so a job that was saved while running does not
  // load as running.
  for (auto& entry : list) entry->nRunState = RUNSTATE_IDLE;  // not shared with any worker yet
  return true;
}

bool SaveJobList(const JobList& list) { return WriteRecordFile(JobListFilePath(), list); }

bool LoadJobSettings(JobSettingsList& list, uint32_t nJobId) {
  if (!ReadRecordFile(JobDataFilePath(nJobId, ".dbj"), list, nJobId)) return false;
  // The id in the file name wins over the one stored in the record.
  for (auto& record : list) record->nJobId = nJobId;
  return true;
}

bool LoadJobSettings(JobSettingsList& list, const JobListRecord& entry) {
  if (!LoadJobSettings(list, entry.nJobId)) return false;
  // The job list decides the type, so the settings cannot disagree with the entry they were loaded
  // for.
  for (auto& record : list) record->nJobType = entry.nJobType;
  return true;
}

bool SaveJobSettings(const JobSettingsList& list, uint32_t nJobId) {
  return WriteRecordFile(JobDataFilePath(nJobId, ".dbj"), list, nJobId);
}

bool LoadFileItems(FileItemList& list, uint32_t nJobId) {
  return ReadRecordFile(JobDataFilePath(nJobId, ".dbf"), list);
}

bool SaveFileItems(const FileItemList& list, uint32_t nJobId) {
  return WriteRecordFile(JobDataFilePath(nJobId, ".dbf"), list);
}

// Hands out the next job id and saves the raised counter first, so that an id is returned only
// once the file has moved past it. Returns 0, which is no valid id, when there is no options
// record or the save fails.
uint32_t NewJobId(OptionsList& options) {
  if (options.empty()) return 0;
  OptionsRecord& record = *options.front();
  const uint32_t previous = record.nNextJobId;
  // A counter of 0 gives id 1 and saves 2; a counter of 5 gives 5 and saves 6.
  const uint32_t id = previous == 0 ? 1 : previous;  // 0 marks a job not yet saved
  // Under the options' lock: a run that starts now copies the record on its worker.
  const auto setNext = [&](uint32_t next) {
    // The lock covers this assignment alone and is free again before SaveOptions writes the file,
    // so a starting run does not wait for the disk.
    std::lock_guard<std::mutex> lock(OptionsLock());
    record.nNextJobId = next;
  };
  setNext(id + 1);
  if (!SaveOptions(options)) {
    // Puts back the counter as it was, even a 0, so that a failed save uses up no id.
    setNext(previous);
    return 0;
  }
  return id;
}
