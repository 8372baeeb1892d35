// Compresses every regular file under a folder into one archive with the ZIP component, in
// sorted path order, and prints the time it took. Used by zip_bench.sh.
//
// usage: zip_bench ARCHIVE LEVEL FOLDER
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/zip_archive.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE LEVEL FOLDER\n", argv[0]);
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

  auto start = std::chrono::steady_clock::now();
  uint64_t bytes = 0;
  try {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    for (const std::string& name : files) {
      if (!zip.AddFileEntry((root / name).string(), name, level)) {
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
