// Source selection: turns a backup job's item list (folders and files, included and excluded, with
// or without sub-folders, names with wildcards) into the sorted list of existing files that the
// backup copies or compresses, and records the source roots of the destination layout on the way.
//
// Every file's attributes are read once, from the listing of its folder, and handed to the caller
// beside its path, so the backup never needs a second look-up to learn a file's size or time.
// Folder links are never descended into; sockets, FIFOs and devices are left out; a link to a file
// is taken as that file. A folder that cannot be read yields no entries and is reported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backupset/backup_layout.h"
#include "engine/run/run_reporter.h"
#include "platform/fs/file_attributes.h"
#include "store/job_records.h"

// What the backup job needs of its run's settings.
struct SelectionSettings {
  int32_t nBackupType = BACKUP_FULL;  // Differential and Incremental take files with the archive attribute
  uint32_t dwOptions = 0;             // JOBOPT_EXCLUDE_HIDDEN, _READONLY, _SYSTEM are looked at
  unsigned nWalkThreads = 0;          // folders of a tree listed at once; 0: as suits the machine
};

struct SourceSelection {
  // Full paths of the selected files, without duplicates, in ascending PathLess order.
  std::vector<std::string> files;
  // attributes[i] belongs to files[i], as read while the folders were listed. An entry whose
  // attributes could not be read (statError other than a link to nothing) has them zeroed and
  // counts as having the archive attribute, so the backup tries it and reports its failure.
  std::vector<FileAttributes> attributes;
  // A stop was requested during the selection; `files` is then empty.
  bool bStopped = false;
  // Folders of the include side that could not be listed: reported and counted, but passed over.
  // While files were selected the outcome is left as it was, so that they are still saved; the
  // caller makes the run fail (RunOutcome::FailRun) once it has begun to save them.
  size_t nFoldersPassedOver = 0;
};

// Runs the whole selection for one backup run:
//  1. checks every include item in list order ("** Error: Cannot access folder : %s\n" for a
//     missing folder, "** Error: Cannot access file : %s\n" for a file or pattern that matches
//     nothing: reported as Failed with Failure::Posted) and records its source root in `layout`;
//  2. lists the folders of the folder items (with ITEM_SUBFOLDERS every folder below, at any
//     depth) and searches the file items' names (with ITEM_SUBFOLDERS in every folder below), on
//     the include and the exclude side; an include folder that is also an exclude folder gives no
//     files. An include-side folder that exists but cannot be listed is passed over and reported with
//     the same "** Error: Cannot access folder : %s\n" line (its path without a trailing "/"),
//     as Failed with Failure::PostedOutcomeLater (nFoldersPassedOver);
//  3. keeps each file once, without folders, without hidden / read-only / system files when the
//     options exclude them, without files whose archive attribute is clear in a Differential or
//     Incremental backup, and without the files the exclude side found.
// An empty result, or a stop, appends "No files matched the Folder/File list\n" to the log and
// makes the run fail when folders were passed over; else, unless the run has failed, it is
// NothingToDo and STATUS_NOFILES is posted.
// Files are reached through `fs`, from a few walker threads at once. `host` is the
// run the selection belongs to; every call to it is made on the calling thread.
SourceSelection SelectSourceFiles(const FileItemList& items, const SelectionSettings& settings,
                                  CBackupLayout& layout, RunReporter& host, FileSystem& fs);
