/*
 * Turns a backup's index file into restore items in two steps. ReadIndexItems checks the header
 * and each non-empty file line, collecting into a local result that reaches the caller only when
 * the whole file has passed. ApplyIndexItems then moves those lines into the job's records.
 */
#include "engine/backupset/index_items.h"

#include "engine/backupset/backup_index.h"
#include "platform/fs/atomic_file.h"

bool ReadIndexItems(const std::string& path, IndexItems& out, int& err, std::string& problem, FileSystem& fs) {
  std::string content;
  if (!ReadWholeFile(path, content, err, fs)) {
    problem = SystemErrorText(err);
    return false;
  }
  // From here on a failure lies in the content, and err 0 tells it from a failed read.
  err = 0;
  std::vector<std::string> lines = SplitIndexLines(content);
  content = std::string();
  IndexHeader header;
  std::string error;
  if (lines.empty()) {
    problem = "the file is empty, it is no index file";
    return false;
  }
  if (!ParseIndexHeader(lines.front(), header, error)) {
    problem = "line 1: " + error + ", it is no index file";
    return false;
  }
  IndexItems read;
  read.nMode = static_cast<int32_t>(header.nMode);
  read.passwordProtected = header.dwOptions & JOBOPT_PASSWORD;
  read.lines.reserve(lines.size() - 1);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    IndexLine parsed;
    if (!ParseIndexLine(lines[i], parsed, error)) {
      problem = "line " + std::to_string(i + 1) + ": " + error;
      return false;
    }
    // The parse serves only as a check; the line's original text is what is kept.
    read.lines.push_back(std::move(lines[i]));
  }
  out = std::move(read);
  return true;
}

void ApplyIndexItems(IndexItems&& read, JobSettingsRecord& settings, FileItemList& items) {
  settings.nMode = read.nMode;
  // This assignment replaces the job's earlier options, whereas items already in the list stay.
  settings.dwOptions = JOBOPT_OVERWRITE | (read.passwordProtected ? JOBOPT_PASSWORD : 0u);
  items.reserve(items.size() + read.lines.size());
  for (std::string& line : read.lines) {
    auto item = std::make_unique<FileItem>();
    item->dwFlags = ITEM_INCLUDE | ITEM_FILE;
    item->strPath = std::move(line);
    items.push_back(std::move(item));
  }
  read.lines.clear();
}
