#include "store/job_extras_defaults.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/services/platform_services.h"
#include "store/zip_encryption_setting.h"

namespace {

// ---- The destination's disk (keys: engine/run/destination_identity.h)

// True when `folder` (or, when it does not exist yet, the nearest folder above it that does) lies
// on the root file system; also when that cannot be told, or the folder names no place.
bool OnRootFileSystem(FileSystem& fs, std::string_view stored) {
  if (stored.empty() || stored.front() != '/') return true;
  FileAttributes root;
  int err = 0;
  if (!fs.ReadAttributesWithoutArchive("/", root, err)) return true;
  std::string path = RemoveTrailingSlash(stored);
  while (!path.empty() && path != "/") {
    FileAttributes attributes;
    if (fs.ReadAttributesWithoutArchive(path, attributes, err)) return attributes.dev == root.dev;
    if (err != ENOENT && err != ENOTDIR) return true;
    path = FolderOf(path);
  }
  return true;
}

// The check is on where a disk can be missing: a destination (for a synchronize, either folder)
// off the root file system.
void ApplyDiskDefaults(JobExtras& extras, const JobSettingsRecord& settings) {
  constexpr const char kDiskCheck[] = "disk.check";
  if (extras.Has(kDiskCheck)) return;
  FileSystem& fs = DefaultServices().Files();
  bool offRoot = false;
  if (settings.nJobType == JOB_BACKUP) {
    offRoot = !OnRootFileSystem(fs, FieldText(settings.szFirstFolder));
  } else if (settings.nJobType == JOB_SYNCHRONIZE) {
    offRoot = !OnRootFileSystem(fs, FieldText(settings.szFirstFolder)) ||
              !OnRootFileSystem(fs, FieldText(settings.szSecondFolder));
  }
  if (offRoot) extras.SetBool(kDiskCheck, true);
}

// ---- ZIP encryption: AES-256 for a job with a password.
void ApplyEncryptionDefaults(JobExtras& extras, const JobSettingsRecord& settings) {
  if ((settings.dwOptions & JOBOPT_PASSWORD) != 0 && !extras.Has(JOB_EXTRA_ZIP_ENCRYPTION))
    SetZipEncryption(extras, JobZipEncryption::Aes256);
}

// ---- Verified backups (engine/backup/backup_verify.h): a new backup reads its archives and
// copies back from the disk and checks them after they are written.
void ApplyVerifyDefaults(JobExtras& extras, const JobSettingsRecord& settings) {
  if (settings.nJobType == JOB_BACKUP && !extras.Has("verify.enabled")) extras.SetBool("verify.enabled", true);
}

}  // namespace

void ApplyNewJobDefaults(JobExtras& extras, const JobSettingsRecord& settings) {
  ApplyDiskDefaults(extras, settings);
  ApplyEncryptionDefaults(extras, settings);
  ApplyVerifyDefaults(extras, settings);
}
