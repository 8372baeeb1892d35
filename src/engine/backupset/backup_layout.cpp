/*
 * Works out the names and paths of a backup as text and goes to the file system only where MapFile
 * looks up or creates a target folder. RecordRoot has to see the include items first, because it
 * fills the root list that the mapping depends on. DestinationFor then calls MapFile once for each
 * path it needs. MapFile asks FindRoot for the file's root and replaces that root's folder with
 * the base and the root's unique name.
 */
#include "engine/backupset/backup_layout.h"

#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/fs/file_utilities.h"
#include "platform/fs/path_compare.h"
#include "platform/fs/path_splitter.h"

namespace {

// The patterns of the six positions, in the order of the editing page's list.
constexpr std::array<std::string_view, 6> kTimePatterns = {
    "", "%Y_%m_%d_%I_%M_%S %p", "%Y_%m_%d_%H%M", "%Y_%m_%d_%H", "%Y_%m_%d", "%Y_%m",
};

void AppendNumber(std::string& out, int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  out += buffer;
}

// Hours 0 and 12 both leave remainder 0 and must show as 12; 13 gives 1.
int TwelveHourClock(int hour) {
  int h = hour % 12;
  return h == 0 ? 12 : h;
}

// True when `root` is the top of the file system.
bool IsTopRoot(const SourceRoot& root) { return root.folder.empty(); }

bool NameTaken(const std::vector<SourceRoot>& roots, std::string_view name) {
  for (const SourceRoot& root : roots) {
    if (PathsEqual(root.name, name)) return true;
  }
  return false;
}

// `a` and "/" and `b`, with one "/" where `a` ends with one or `b` begins with one.
std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  bool aSlash = !out.empty() && out.back() == '/';
  bool bSlash = !b.empty() && b.front() == '/';
  if (aSlash && bSlash)
    b.remove_prefix(1);
  else if (!aSlash && !bSlash && !out.empty() && !b.empty())
    out += '/';
  out += b;
  return out;
}

}  // namespace

std::string_view TimeStampPattern(int32_t nTimeStampFormat) {
  // The negative test comes before the cast to size_t, which would turn -1 into a huge index.
  if (nTimeStampFormat < 0 || nTimeStampFormat >= static_cast<int32_t>(kTimePatterns.size())) return {};
  std::string_view pattern = kTimePatterns[static_cast<size_t>(nTimeStampFormat)];
  while (!pattern.empty() && pattern.front() == ' ') pattern.remove_prefix(1);
  return pattern;
}

std::string FormatTimeStamp(std::string_view pattern, const LocalDateTime& time) {
  std::string out;
  out.reserve(pattern.size() + 8);
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A "%" that ends the pattern has no conversion letter after it and is copied as text, so the
    // read of the next character below stays inside the pattern.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    char conversion = pattern[++i];
    switch (conversion) {
      case 'Y': AppendNumber(out, time.year, 4); break;
      case 'm': AppendNumber(out, time.month, 2); break;
      case 'd': AppendNumber(out, time.day, 2); break;
      case 'H': AppendNumber(out, time.hour, 2); break;
      case 'I': AppendNumber(out, TwelveHourClock(time.hour), 2); break;
      case 'M': AppendNumber(out, time.minute, 2); break;
      case 'S': AppendNumber(out, time.second, 2); break;
      case 'p': out += time.hour < 12 ? "AM" : "PM"; break;
      case '%': out += '%'; break;
      default:
        out += '%';
        out += conversion;
    }
  }
  return out;
}

std::string BackupBaseName(std::string_view szFirstFolder, std::string_view szFileName, int32_t nTimeStampFormat,
                           const LocalDateTime& backupTime) {
  std::string base(szFirstFolder);
  // An empty folder also gets the "/", so the result then starts at the top of the file system.
  // With an empty file name the stamp still brings its "_": "/backups/_2004_05".
  if (base.empty() || base.back() != '/') base += '/';
  base += szFileName;
  std::string_view pattern = TimeStampPattern(nTimeStampFormat);
  if (!pattern.empty()) {
    base += '_';
    base += FormatTimeStamp(pattern, backupTime);
  }
  return base;
}

std::string SingleArchivePath(std::string_view baseName) { return std::string(baseName) + ".zip"; }

std::string BackupIndexPath(std::string_view baseName, int32_t nMode, std::string_view szName) {
  std::string path = std::string(baseName) + ".oix";
  constexpr std::string_view kBare = "/.oix";
  // The size test keeps the subtraction from wrapping on a short path. For example, "/backups/"
  // gives "/backups/.oix", and the job name goes in four characters before the end:
  // "/backups/Job.oix".
  if (nMode != BACKUP_MODE_SINGLE_ZIP && path.size() >= kBare.size() &&
      path.compare(path.size() - kBare.size(), kBare.size(), kBare) == 0) {
    path.insert(path.size() - 4, MakeValidName(szName, 20));
  }
  return path;
}

std::string PerFileArchiveName(std::string_view fileName) {
  CPathSplitter split(fileName);
  return split.FileName() + "_" + split.Extension() + ".zip";
}

// Splits "/home/ann/Docs" into parent "/home/ann" and name "Docs"; "/etc" has an empty parent. A
// file item directly under "/" has its last slash at 0, so its folder is empty and it shares the
// root ":" with the item "/".
void CBackupLayout::RecordRoot(std::string_view itemPath, bool isFolderItem) {
  SourceRoot root;
  if (isFolderItem) {
    root.folder = RemoveTrailingSlash(itemPath);
  } else {
    size_t slash = itemPath.rfind('/');
    root.folder = slash == std::string_view::npos ? std::string() : std::string(itemPath.substr(0, slash));
  }
  if (root.folder.empty()) {
    root.name = ":";
  } else {
    size_t slash = root.folder.rfind('/');
    if (slash == std::string::npos) {
      root.name = root.folder;
    } else {
      root.parent = root.folder.substr(0, slash);
      root.name = root.folder.substr(slash + 1);
    }
  }
  // Folders are compared before names: otherwise a second item from the same folder would find its
  // own name taken and be recorded again under a number.
  for (const SourceRoot& recorded : m_roots) {
    if (PathsEqual(recorded.folder, root.folder)) return;  // the two items share a folder
  }
  if (NameTaken(m_roots, root.name)) {
    // A numbered name could itself be taken (by a folder really called "Docs (1)"); two roots of
    // one name would put two files on one place, so the counter goes on until the name is free.
    std::string numbered;
    // The counter is shared by all names and never goes back: a second "Docs" becomes "Docs (1)",
    // and a second "Music" after it "Music (2)".
    do {
      numbered = root.name + " (" + std::to_string(m_nextCounter++) + ")";
    } while (NameTaken(m_roots, numbered));
    root.name = std::move(numbered);
  }
  m_roots.push_back(std::move(root));
}

// The pointer goes into m_roots, so it holds only until RecordRoot adds another root.
const SourceRoot* CBackupLayout::FindRoot(std::string_view fileFolder) const {
  for (auto it = m_roots.rbegin(); it != m_roots.rend(); ++it) {
    const std::string& folder = it->folder;
    // The longer size makes the index of the following character valid, and the "/" there keeps
    // the root "/home/ann/Docs" from claiming "/home/ann/Docs2/". The empty folder of the top root
    // matches every path that begins with "/", so once recorded it hides the roots recorded before
    // it.
    if (fileFolder.size() > folder.size() && PathsEqual(fileFolder.substr(0, folder.size()), folder) &&
        fileFolder[folder.size()] == '/') {
      return &*it;
    }
  }
  return nullptr;
}

bool CBackupLayout::MapFile(std::string_view filePath, std::string_view base, std::string_view finalName,
                            bool createFolders, std::string& out, int& err) {
  size_t slash = filePath.rfind('/');
  std::string_view fileFolder = slash == std::string_view::npos ? std::string_view() : filePath.substr(0, slash + 1);
  const SourceRoot* root = FindRoot(fileFolder);
  if (!root) {
    err = ENOENT;
    return false;
  }
  // For "/home/ann/Docs/Letters/a.txt" under the root "/home/ann/Docs" this leaves "/Letters/".
  // With the base "/backups/B" the target becomes "/backups/B/Docs/Letters/", and without a base
  // "Docs/Letters/".
  std::string_view rest = fileFolder.substr(root->folder.size());  // begins with "/"
  if (rest == "/") rest = {};

  std::string target;
  if (base.empty()) {
    // Relative to the backup. The root "/" has no folder of its own there.
    if (IsTopRoot(*root)) {
      if (!rest.empty()) rest.remove_prefix(1);
      target = rest;
    } else {
      target = root->name;
      target += rest;
    }
  } else if (IsTopRoot(*root)) {
    target = JoinPath(base, rest);
  } else {
    target = JoinPath(JoinPath(base, root->name), rest);
  }

  if (createFolders && !target.empty() && target != m_readyFolder) {
    std::string folder = RemoveTrailingSlash(target);
    if (!IsFolder(folder, *m_fs)) {
      int createErr = 0;
      // Creation can fail because something else made the folder in the meantime, so a folder that
      // is there now counts as success. EIO stands in when no errno was given, so a failure never
      // reports 0.
      if (!CreateFolderPath(folder, createErr, *m_fs) && !IsFolder(folder, *m_fs)) {
        err = createErr != 0 ? createErr : EIO;
        return false;
      }
    }
    m_readyFolder = target;
  }

  // The target is empty only for a file directly under the top root with no base; adding "/" there
  // would make the relative path absolute.
  if (!target.empty() && target.back() != '/') target += '/';
  out = std::move(target);
  out += finalName;
  return true;
}

bool CBackupLayout::DestinationFor(int32_t nMode, std::string_view baseName, std::string_view filePath,
                                   FileDestination& out, int& err, bool createFolders) {
  out = FileDestination{};
  size_t slash = filePath.rfind('/');
  std::string_view fileName = slash == std::string_view::npos ? filePath : filePath.substr(slash + 1);
  // The relative path is mapped first, without creating folders, so a file that no root holds
  // fails before anything is made on disk.
  if (!MapFile(filePath, {}, fileName, false, out.strRelative, err)) return false;
  switch (nMode) {
    case BACKUP_MODE_SINGLE_ZIP:
      out.strTarget = out.strRelative;
      out.strEntryName = out.strRelative;
      out.strLocation = out.strRelative;
      return true;
    case BACKUP_MODE_ZIP_PER_FILE: {
      std::string archiveName = PerFileArchiveName(fileName);
      out.strEntryName = std::string(fileName);
      // For "Docs/a.txt" the location is "Docs/a_txt.zip" and the target is the same path under
      // the base name. Only the second call may create the folder.
      return MapFile(filePath, {}, archiveName, false, out.strLocation, err) &&
             MapFile(filePath, baseName, archiveName, createFolders, out.strTarget, err);
    }
    default:
      return MapFile(filePath, baseName, fileName, createFolders, out.strTarget, err);
  }
}
