/*
 * Remembers which file system a job's folders lie on and refuses a later run when another one is
 * found there. The identity is kept in the job's extras as one line of printable ASCII, which the
 * format and parse functions write and read back strictly. Around a run, CheckDestinationDisk
 * compares what is stored with what is found and passes a folder with nothing stored;
 * RememberDestinationDisk fills that gap after a run without errors. A stored identity is not
 * replaced by a run: it stays until ResetDestinationIdentity removes it.
 */
#include "engine/run/destination_identity.h"

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "engine/run/log_lines.h"
#include "engine/run/run_context.h"
#include "platform/fs/file_utilities.h"
#include "store/run_state.h"

namespace {

// The bytes that stand for themselves. Space, control and non-ASCII bytes are excluded, and so are
// the backslash, which starts an escape, and ";", which separates fields.
bool Plain(unsigned char c) { return c >= '!' && c <= '~' && c != '\\' && c != ';'; }

// Writes each byte that is not plain as a backslash and three octal digits, so "My Disk" becomes
// "My\040Disk".
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (Plain(byte)) {
      out += c;
      continue;
    }
    // A backslash, three digits and the terminator: the largest byte, 255, gives "\377". The cast
    // to unsigned above keeps a negative char from printing as a longer number.
    char octal[5];
    std::snprintf(octal, sizeof octal, "\\%03o", byte);
    out += octal;
  }
  return out;
}

// The strict reverse of Escape: a byte that Escape would not have left bare is refused. On false,
// `out` may hold the part decoded so far.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte != '\\') {
      if (!Plain(byte)) return false;
      out += text[i];
      continue;
    }
    if (i + 3 >= text.size()) return false;
    int value = 0;
    for (size_t k = 1; k <= 3; ++k) {
      const char d = text[i + k];
      if (d < '0' || d > '7') return false;
      value = value * 8 + (d - '0');
    }
    // Three octal digits reach 511 ("\777"), more than a byte holds.
    if (value > 0xFF) return false;
    out += static_cast<char>(value);
    i += 3;
  }
  return true;
}

// Padded with zeros to 16 digits, the exact length the parser asks for.
std::string Hex16(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The folder as the check uses it: "/" for the root; "" for one that names no place.
std::string CheckedPath(std::string_view stored) {
  if (stored.empty() || stored.front() != '/') return {};
  std::string path = RemoveTrailingSlash(stored);
  // Taking the slash off "/" may leave nothing, and an empty result would make the caller drop the
  // root as if it named no place.
  return path.empty() ? std::string("/") : path;
}

// True when `folder` is there and holds something: an empty folder is what the mount folder of an
// unplugged disk looks like, and its file system is no disk worth remembering.
bool HoldsEntries(FileSystem& fs, const std::string& folder) {
  bool any = false;
  int err = 0;
  // The listing error is not looked at: a folder in which no entry was seen counts as empty, so
  // its disk is not remembered.
  fs.ListFolderWithoutArchive(folder, "", [&any](const FolderEntry&) { return !(any = true); }, err);
  return any;
}

// Stricter than the outcome alone: counted errors or a requested stop also keep the disk from
// being remembered.
bool RunSucceededSoFar(CRunContext& run) {
  return !run.Outcome().HasFailed() && run.Outcome().ErrorCount() == 0 && !run.IsStopRequested();
}

}  // namespace

// An empty UUID is left out altogether, because the parser refuses "uuid=" without a value. An
// empty type is written and accepted.
std::string FormatDestinationIdentity(const FileSystemIdentity& identity) {
  std::string text;
  if (!identity.uuid.empty()) text += "uuid=" + Escape(identity.uuid) + ";";
  text += "fsid=" + Hex16(identity.fsid);
  text += ";type=" + Escape(identity.type);
  text += ";mount=" + Escape(identity.mountPoint);
  return text;
}

// Takes the fields only in the order written: uuid (optional), fsid, type, mount. The flags refuse
// a repeated, misplaced or unknown field. `identity` is changed only on success.
bool ParseDestinationIdentity(std::string_view text, FileSystemIdentity& identity) {
  FileSystemIdentity parsed;
  bool fsid = false, type = false, mount = false;
  while (!text.empty()) {
    const size_t end = text.find(';');
    const std::string_view field = text.substr(0, end);
    // The last field needs no ";" after it; one that is there leaves the text empty and ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    if (key == "uuid" && parsed.uuid.empty() && !fsid) {
      if (!Unescape(value, parsed.uuid) || parsed.uuid.empty()) return false;
    } else if (key == "fsid" && !fsid) {
      if (value.size() != 16) return false;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed.fsid, 16);
      // from_chars stops at the first character that is no hex digit and still reports success, so
      // the end position must be checked too.
      if (ec != std::errc() || ptr != value.data() + value.size()) return false;
      fsid = true;
    } else if (key == "type" && fsid && !type) {
      if (!Unescape(value, parsed.type)) return false;
      type = true;
    } else if (key == "mount" && type && !mount) {
      if (!Unescape(value, parsed.mountPoint) || parsed.mountPoint.empty() || parsed.mountPoint.front() != '/')
        return false;
      mount = true;
    } else {
      return false;
    }
  }
  if (!mount) return false;
  identity = parsed;
  return true;
}

std::string DestinationIdentityText(const FileSystemIdentity& identity) {
  std::string text = identity.uuid.empty() ? "file system id " + Hex16(identity.fsid) : "UUID " + identity.uuid;
  text += " (";
  text += identity.type.empty() ? std::string("file system") : identity.type;
  text += " at " + identity.mountPoint + ")";
  return text;
}

// The UUID decides alone when both sides have one, so a disk mounted elsewhere still matches. If
// either lacks it, both the id and the mount point must agree.
bool SameFileSystem(const FileSystemIdentity& remembered, const FileSystemIdentity& found) {
  if (!remembered.uuid.empty() && !found.uuid.empty()) return remembered.uuid == found.uuid;
  return remembered.fsid == found.fsid && remembered.mountPoint == found.mountPoint;
}

// Climbs until a folder can be identified. With "/mnt/usb/backup" and "/mnt/usb" both gone, the
// answer is the file system of "/mnt", which then differs from the remembered disk. On false,
// `err` is that of the last folder tried.
bool IdentifyFolderOrAbove(FileSystem& fs, const std::string& folder, FileSystemIdentity& out, int& err) {
  std::string path = folder.empty() ? std::string("/") : folder;
  for (;;) {
    if (fs.IdentifyFileSystem(path, out, err)) return true;
    // Only a folder that is not there is passed over: one that cannot be read may well be the
    // mounted disk itself.
    if ((err != ENOENT && err != ENOTDIR) || path == "/") return false;
    path = FolderOf(path);
  }
}

// Other job types get an empty list, so they are neither checked nor remembered.
std::vector<CheckedFolder> CheckedFoldersOf(const JobSettingsRecord& settings, int32_t nJobType) {
  std::vector<CheckedFolder> folders;
  const auto add = [&](std::string_view stored, const char* key) {
    std::string path = CheckedPath(stored);
    if (!path.empty()) folders.push_back({std::move(path), key});
  };
  if (nJobType == JOB_BACKUP) {
    add(FieldText(settings.szFirstFolder), DISK_IDENTITY_KEY);
  } else if (nJobType == JOB_SYNCHRONIZE) {
    // The second folder shares its key with a backup's first folder; a synchronization's first
    // folder has a key of its own.
    add(FieldText(settings.szSecondFolder), DISK_IDENTITY_KEY);
    add(FieldText(settings.szFirstFolder), DISK_IDENTITY_FIRST_KEY);
  }
  return folders;
}

// False means the failure has been reported to the run; the first folder that does not match ends
// the check.
bool CheckDestinationDisk(CRunContext& run) {
  const JobExtras& extras = run.Extras();
  if (!extras.GetBool(DISK_CHECK_KEY, false)) return true;
  FileSystem& fs = run.Services().Files();
  for (const CheckedFolder& folder : CheckedFoldersOf(run.Settings(), run.Settings().nJobType)) {
    if (!extras.Has(folder.key)) continue;  // the first successful run remembers it
    FileSystemIdentity remembered;
    if (!ParseDestinationIdentity(extras.GetString(folder.key), remembered)) {
      run.Failed(DiskIdentityDamagedLine(folder.key), Failure::Posted);
      return false;
    }
    FileSystemIdentity found;
    int err = 0;
    if (!IdentifyFolderOrAbove(fs, folder.path, found, err)) {
      run.Failed(DiskUnknownLine(folder.path, SystemErrorText(err)), Failure::Posted);
      return false;
    }
    if (!SameFileSystem(remembered, found)) {
      run.Failed(WrongDiskLine(folder.path, DestinationIdentityText(remembered), DestinationIdentityText(found)),
                 Failure::Posted);
      return false;
    }
  }
  return true;
}

// Belongs after the job's work, since it relies on the outcome so far and on the files being in
// the folder.
void RememberDestinationDisk(CRunContext& run) {
  if (run.PlanOnly()) return;  // a plan changes no extras
  if (!run.Extras().GetBool(DISK_CHECK_KEY, false) || !RunSucceededSoFar(run)) return;
  FileSystem& fs = run.Services().Files();
  for (const CheckedFolder& folder : CheckedFoldersOf(run.Settings(), run.Settings().nJobType)) {
    if (run.Extras().Has(folder.key)) continue;
    FileSystemIdentity identity;
    int err = 0;
    // Only a folder that is there, with the job's files: the one above a folder never made, or an
    // empty one, may be the system disk.
    if (!HoldsEntries(fs, folder.path) || !fs.IdentifyFileSystem(folder.path, identity, err)) continue;
    const std::string value = FormatDestinationIdentity(identity);
    std::string problem;
    bool wrote = false;
    const bool stored = run.UpdateExtras(
        [&](JobExtras& extras) {
          // Remembered meanwhile by whoever else changed the file: that one stays.
          if (extras.Has(folder.key) || !extras.GetBool(DISK_CHECK_KEY, false)) return false;
          // `wrote` stays false when the callback leaves the extras alone, so the log does not
          // claim an identity that this run did not store.
          return wrote = extras.SetString(folder.key, value);
        },
        problem);
    if (!stored) run.Failed(DiskNotRememberedLine(folder.path, problem), Failure::Noted);
    else if (wrote) run.LogAndShow(DiskRememberedLine(folder.path, DestinationIdentityText(identity)));
  }
}

bool ResetDestinationIdentity(const CDatabaseLock& lock, const JobListRecord& entry, std::string& problem) {
  if (GetRunState(entry) != RUNSTATE_IDLE) {
    problem = "The job " + GetNameAndType(entry).name + " is queued or running; its disk was not forgotten.";
    return false;
  }
  return UpdateJobExtras(
      lock, entry.nJobId,
      [](JobExtras& extras) {
        // Two statements, as a single "||" expression would skip the second removal once the first
        // had succeeded.
        const bool second = extras.Remove(DISK_IDENTITY_KEY);
        const bool first = extras.Remove(DISK_IDENTITY_FIRST_KEY);
        return second || first;
      },
      problem);
}

// Empty when nothing is remembered; a damaged identity gives a text that says so instead of
// looking like none.
std::string RememberedDiskText(const JobExtras& extras, const char* key) {
  if (!extras.Has(key)) return {};
  FileSystemIdentity identity;
  if (!ParseDestinationIdentity(extras.GetString(key), identity)) return "(not readable, reset it)";
  return DestinationIdentityText(identity);
}
