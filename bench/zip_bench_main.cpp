// Compresses every regular file under a folder into one archive with the ZIP component, in
// sorted path order, and prints the time it took. Used by zip_bench.sh and run_bench.py. With
// THREADS (0: one per hardware thread) the files are compressed ahead on that many threads.
//
// usage: zip_bench ARCHIVE LEVEL FOLDER [THREADS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_compress_ahead.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s ARCHIVE LEVEL FOLDER [THREADS]\n", argv[0]);
    return 2;
  }
  const std::string archive = argv[1];
  const int level = std::atoi(argv[2]);
  const fs::path root = argv[3];

  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).generic_string());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> paths;
  for (const std::string& name : files) paths.push_back((root / name).string());

  auto start = std::chrono::steady_clock::now();
  uint64_t bytes = 0;
  try {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    std::unique_ptr<CZipCompressAhead> ahead;
    if (argc == 5) {
      ZipCompressAheadSettings settings;
      settings.nThreads = static_cast<unsigned>(std::atoi(argv[4]));
      ahead = std::make_unique<CZipCompressAhead>(paths, level, settings);
    }
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& name = files[i];
      bool added;
      if (ahead) {
        ZipPreparedEntry entry = ahead->Next();
        added = zip.AddPreparedEntry(entry, name);
      } else {
        added = zip.AddFileEntry(paths[i], name, level);
      }
      if (!added) {
        std::fprintf(stderr, "cannot add %s: %s\n", name.c_str(), zip.LastErrorText().c_str());
        return 1;
      }
      bytes += fs::file_size(root / name);
    }
    zip.CloseArchive();
  } catch (const CZipException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu files, %llu bytes in %.2f s\n", files.size(), static_cast<unsigned long long>(bytes), seconds);
  return 0;
}
