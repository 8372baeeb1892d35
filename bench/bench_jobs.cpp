// Writes the jobs that the benchmark runs into a program folder's database, and clears the
// archive attribute of a tree. Used by run_bench.sh; not part of the program.
//
// usage: bench_jobs HOME init
//        bench_jobs HOME backup ID MODE SLIDER TYPE SOURCE DEST NAME [STAMP [ENCRYPTION]]
//                   (STAMP: nTimeStampFormat; with ENCRYPTION, the job setting zip.encryption,
//                   "aes256" or "traditional", the job has a password: the first line of the
//                   standard input, never an argument. It is saved in the credential store, so
//                   run inside a session that has one.)
//        bench_jobs HOME extras ID KEY=VALUE...   (the job's extras file, replaced whole)
//        bench_jobs HOME sync ID FIRST SECOND
//        bench_jobs HOME restore ID INDEX ITEMS      (ITEMS: one "restore-as|stored-as" per line)
//        bench_jobs clear-archive TREE
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/fs/program_folders.h"
#include "store/database_lock.h"
#include "store/job_database.h"
#include "store/job_extras.h"
#include "store/record_file.h"
#include "store/zip_encryption_setting.h"

namespace {

int Usage() {
  std::fputs("usage: bench_jobs HOME init | backup ID MODE SLIDER TYPE SOURCE DEST NAME [STAMP [ENCRYPTION]] |"
             " sync ID FIRST SECOND | restore ID INDEX ITEMS | extras ID KEY=VALUE...\n"
             "       bench_jobs clear-archive TREE\n",
             stderr);
  return 2;
}

std::unique_ptr<JobSettingsRecord> NewSettings(uint32_t id, JobType type, const std::string& name) {
  auto s = NewZeroRecord<JobSettingsRecord>();
  s->nJobId = id;
  s->nJobType = type;
  SetFieldText(s->szName, name);
  return s;
}

// Puts the job in the list (replacing one with the same id) and writes its settings and items.
bool SaveJob(std::unique_ptr<JobSettingsRecord> settings, const FileItemList& items) {
  const uint32_t id = settings->nJobId;
  JobList jobs;
  LoadJobList(jobs);
  std::erase_if(jobs, [&](const auto& e) { return e->nJobId == id; });
  auto entry = NewZeroRecord<JobListRecord>();
  entry->nJobId = id;
  entry->nJobType = settings->nJobType;
  entry->nRecordMark = 1;
  entry->dtLastRun = DateTimeStamp::NoDate();
  entry->dtNextRun = DateTimeStamp::NoDate();
  SetFieldText(entry->szName, FieldText(settings->szName));
  jobs.push_back(std::move(entry));
  JobSettingsList list;
  list.push_back(std::move(settings));
  return SaveJobList(jobs) && SaveJobSettings(list, id) && SaveFileItems(items, id);
}

FileItemList FolderItem(const std::string& folder) {
  FileItemList items;
  auto item = std::make_unique<FileItem>();
  item->dwFlags = ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS;
  item->strPath = folder.back() == '/' ? folder : folder + "/";
  items.push_back(std::move(item));
  return items;
}

// Clears the archive attribute of every file below `folder`; returns the number of files.
long ClearArchiveBelow(const std::string& folder) {
  long files = 0;
  std::vector<std::string> folders{folder};
  FileSystem& fs = SystemFileSystem();
  while (!folders.empty()) {
    const std::string current = folders.back();
    folders.pop_back();
    int err = 0;
    fs.ListFolder(current, "", [&](const FolderEntry& e) {
      const std::string path = current + "/" + e.name;
      if (e.attributes.isFolder) {
        if (!e.attributes.isLink) folders.push_back(path);
      } else if (fs.ClearArchive(path, err)) {
        ++files;
      }
      return true;
    }, err);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "clear-archive") {
    std::printf("%ld files\n", ClearArchiveBelow(a[1]));
    return 0;
  }
  if (a.size() < 2) return Usage();
  setenv("OSTRANA_HOME", a[0].c_str(), 1);
  const std::string& command = a[1];
  if (command == "init" && a.size() == 2) {
    std::string error;
    if (!CreateFreshDatabase(a[0], error)) {
      std::fprintf(stderr, "bench_jobs: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (a.size() < 3) return Usage();
  const uint32_t id = static_cast<uint32_t>(std::strtoul(a[2].c_str(), nullptr, 10));
  bool saved = false;
  if (command == "extras") {
    JobExtras extras;
    for (size_t i = 3; i < a.size(); ++i) {
      const size_t equals = a[i].find('=');
      if (equals == std::string::npos || !extras.SetString(a[i].substr(0, equals), a[i].substr(equals + 1)))
        return Usage();
    }
    CDatabaseLock lock;
    saved = lock.Acquire(GetDataFolder()) == CDatabaseLock::Result::Held && SaveJobExtras(lock, id, extras);
  } else if (command == "backup" && (a.size() >= 9 && a.size() <= 11)) {
    auto s = NewSettings(id, JOB_BACKUP, a[8]);
    s->nMode = std::atoi(a[3].c_str());
    s->nCompressionLevel = std::atoi(a[4].c_str());
    s->nBackupType = std::atoi(a[5].c_str());
    s->dwOptions = JOBOPT_KEEP_ARCHIVE_BIT;  // runs repeat on the same tree
    SetFieldText(s->szFirstFolder, a[7] + "/");
    SetFieldText(s->szFileName, a[8]);
    if (a.size() >= 10) s->nTimeStampFormat = std::atoi(a[9].c_str());
    if (a.size() == 11) {
      std::string password;
      std::getline(std::cin, password);
      if (password.empty()) return Usage();
      s->dwOptions |= JOBOPT_PASSWORD;
      SetFieldText(s->szPassword, password);
    }
    saved = SaveJob(std::move(s), FolderItem(a[6]));
    if (saved && a.size() == 11) {
      JobExtras extras;
      CDatabaseLock lock;
      saved = extras.SetString(JOB_EXTRA_ZIP_ENCRYPTION, a[10]) &&
              lock.Acquire(GetDataFolder()) == CDatabaseLock::Result::Held && SaveJobExtras(lock, id, extras);
    }
  } else if (command == "sync" && a.size() == 5) {
    auto s = NewSettings(id, JOB_SYNCHRONIZE, "sync");
    s->nMode = 0;
    SetFieldText(s->szFirstFolder, a[3] + "/");
    SetFieldText(s->szSecondFolder, a[4] + "/");
    saved = SaveJob(std::move(s), FileItemList{});
  } else if (command == "restore" && a.size() == 5) {
    auto s = NewSettings(id, JOB_RESTORE, "restore");
    s->nMode = 1;
    SetFieldText(s->szFirstFolder, a[3]);
    FileItemList items;
    std::ifstream lines(a[4]);
    for (std::string line; std::getline(lines, line);) {
      auto item = std::make_unique<FileItem>();
      item->dwFlags = ITEM_INCLUDE | ITEM_FILE;
      item->strPath = line;
      items.push_back(std::move(item));
    }
    saved = SaveJob(std::move(s), items);
  } else {
    return Usage();
  }
  if (!saved) {
    std::fputs("bench_jobs: the job could not be saved\n", stderr);
    return 1;
  }
  return 0;
}
