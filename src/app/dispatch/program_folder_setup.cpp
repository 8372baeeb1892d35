#include "app/dispatch/program_folder_setup.h"

#include <cerrno>
#include <cstring>

#include "platform/fs/file_utilities.h"
#include "platform/fs/temp_files.h"
#include "platform/services/platform_services.h"
#include "store/database_lock.h"
#include "store/job_database.h"
#include "store/record_file.h"

namespace {

constexpr uint32_t kPrivateFolderMode = 0700;

std::string SystemText(int err) {
  char buffer[256];
  return strerror_r(err, buffer, sizeof buffer);
}

// Makes `folder` (absolute) and the missing folders above it, each new one private to the user.
bool MakePrivateFolderPath(const std::string& folder, FileSystem& fs, std::string& error) {
  if (IsFolder(folder, fs)) return true;
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakePrivateFolderPath(folder.substr(0, slash), fs, error))
    return false;
  int err = 0;
  if (!fs.MakeFolder(folder, err)) {
    if (err == EEXIST) {
      if (IsFolder(folder, fs)) return true;  // made meanwhile by another process
      err = ENOTDIR;                          // a file stands in its place
    }
    error = "Cannot create the folder " + folder + ": " + SystemText(err);
    return false;
  }
  if (!fs.SetMode(folder, kPrivateFolderMode, err)) {
    error = "Cannot make the folder " + folder + " private: " + SystemText(err);
    return false;
  }
  return true;
}

enum class DataState { Ready, Fresh, Foreign, Unreadable };

// What the Data folder holds: the options file (Ready); nothing, or only the lock file and
// leftovers of cut-short writes (Fresh: a database may be made); anything else (Foreign).
DataState ReadDataState(const std::string& data, FileSystem& fs, int& err) {
  if (IsFile(data + "/" + OPTIONS_FILE_NAME, fs)) return DataState::Ready;
  if (!IsFolder(data, fs)) return DataState::Fresh;
  bool foreign = false;
  const bool listed = fs.ListFolder(
      data, "",
      [&](const FolderEntry& entry) {
        if (entry.name == DATABASE_LOCK_FILE_NAME || IsLeftoverTemp(entry.name)) return true;
        foreign = true;
        return false;
      },
      err);
  if (!listed) return DataState::Unreadable;
  return foreign ? DataState::Foreign : DataState::Fresh;
}

}  // namespace

bool PrepareProgramFolder(const ProgramFolderChoice& choice, FileSystem& fs, std::string& error) {
  if (choice.kind != ProgramFolderKind::PerUser) return true;
  const std::string& folder = choice.folder;
  const std::string data = folder + "/Data";
  if (!MakePrivateFolderPath(folder, fs, error)) return false;

  // Whether a fresh database is wanted; when not, `done` is the result.
  bool done = true;
  auto wanted = [&] {
    int err = 0;
    switch (ReadDataState(data, fs, err)) {
      case DataState::Ready: done = MakePrivateFolderPath(folder + "/Logs", fs, error); return false;
      case DataState::Foreign: return false;  // the start-up check reports the missing options file
      case DataState::Unreadable:
        error = "Cannot read the folder " + data + ": " + SystemText(err);
        done = false;
        return false;
      case DataState::Fresh: return true;
    }
    return false;
  };
  if (!wanted()) return done;

  if (!MakePrivateFolderPath(data, fs, error)) return false;
  CDatabaseLock lock;
  switch (lock.Acquire(data + "/")) {
    case CDatabaseLock::Result::Held: break;
    case CDatabaseLock::Result::HeldByOther: return true;  // the other instance has its database
    case CDatabaseLock::Result::Failed:
      error = lock.Error();
      return false;
  }
  // Once more under the lock: a process that made the database meanwhile has finished with it.
  if (!wanted()) return done;
  return MakePrivateFolderPath(folder + "/Logs", fs, error) && CreateFreshDatabase(folder, error);
}

bool PrepareProgramFolder(std::string& error) {
  return PrepareProgramFolder(ChooseProgramFolder(), DefaultServices().Files(), error);
}
