// What a new restore job takes from its backup's index file: the backup's compression mode, whether
// it is password protected, and one restore item per file line. The job editor reads the file when
// a new restore job leaves its Location page; reading may be slow (a large index, a network folder),
// so it is split from the applying: ReadIndexItems may run on any thread, ApplyIndexItems then
// changes the job's records on the thread that owns them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"
#include "store/job_records.h"

struct IndexItems {
  int32_t nMode = 0;          // the header's third field
  bool passwordProtected = false;  // JOBOPT_PASSWORD in the header's fifth field
  std::vector<std::string> lines;  // the file lines as they stand, without line ends; no empty ones
};

// Reads the index file at `path`. False when it cannot be read (`err` then holds the errno), when
// its first line is not an index header, or when a file line is damaged (`err` 0): such a file
// gives the job nothing, never part of its items. `problem` then says why, naming the line
// ("line 3: ...") or the system's reason.
bool ReadIndexItems(const std::string& path, IndexItems& out, int& err, std::string& problem,
                    FileSystem& fs = SystemFileSystem());

// nMode from the header; dwOptions = JOBOPT_OVERWRITE, with JOBOPT_PASSWORD for a protected backup;
// one item per line appended to `items`, flagged ITEM_INCLUDE | ITEM_FILE, its path the line.
void ApplyIndexItems(IndexItems&& read, JobSettingsRecord& settings, FileItemList& items);
