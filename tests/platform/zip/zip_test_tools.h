// Checks of archives by the real tools users open them with: Info-ZIP unzip, 7-Zip and Python's
// zipfile. Each returns an empty string when the tool is content, else what it said.
#pragma once

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/zip/zip_file_io.h"
#include "support/test_tree.h"

namespace ziptest {

using testsupport::RunCommand;
using testsupport::ShellQuote;

// Entry name and source file, in archive order.
using Manifest = std::vector<std::pair<std::string, std::string>>;

// Source files made in a temporary folder, in the order they were added: names are the entry
// names, paths the files on disk.
struct SourceFiles {
  testsupport::TempDir dir;
  std::vector<std::string> names;
  std::vector<std::string> paths;

  void Add(const std::string& name, const std::string& content) {
    names.push_back(name);
    paths.push_back(dir / ("src-tree/" + name));
    testsupport::WriteFile(paths.back(), content);
  }
  // The first `count` files as a manifest.
  Manifest Entries(size_t count) const {
    Manifest manifest;
    for (size_t i = 0; i < count; ++i) manifest.emplace_back(names[i], paths[i]);
    return manifest;
  }
};

// stdin from /dev/null so that a tool that wants a password fails instead of waiting.
inline std::string Run(const std::string& command, int* status = nullptr) {
  std::string output;
  int rc = RunCommand("timeout 300 " + command + " </dev/null", &output);
  if (status) *status = rc;
  return output;
}

inline std::string UnzipTest(const std::string& archive, const std::string& password = "") {
  int rc = 0;
  std::string out = Run("unzip -tq " + (password.empty() ? std::string() : "-P " + ShellQuote(password) + " ") +
                            ShellQuote(archive),
                        &rc);
  if (rc == 0 && out.find("No errors detected") != std::string::npos) return "";
  return "unzip -t exit " + std::to_string(rc) + ": " + out;
}

// 7-Zip must test the archive without errors and without warnings (a "Headers Error" is a warning).
inline std::string SevenZipTest(const std::string& archive, const std::string& password = "") {
  int rc = 0;
  std::string out = Run("7z t " + (password.empty() ? std::string() : ShellQuote("-p" + password) + " ") +
                            ShellQuote(archive),
                        &rc);
  if (rc == 0 && out.find("Everything is Ok") != std::string::npos && out.find("Warning") == std::string::npos &&
      out.find("WARNING") == std::string::npos &&
      out.find("Headers Error") == std::string::npos)
    return "";
  return "7z t exit " + std::to_string(rc) + ": " + out;
}

inline std::string PythonCheck(const std::string& archive, const Manifest& manifest, const std::string& password = "",
                               bool testzip = true) {
  std::string manifestPath = archive + ".manifest";
  {
    std::ofstream out(manifestPath, std::ios::binary | std::ios::trunc);
    for (const auto& [name, source] : manifest) out << name << '\t' << source << '\n';
  }
  int rc = 0;
  std::string out = Run("/usr/bin/python3 " + ShellQuote(std::string(OSTRANA_SOURCE_DIR) + "/tests/platform/zip/zip_check.py") +
                            " " + ShellQuote(archive) + " " + ShellQuote(manifestPath) +
                            (password.empty() ? std::string() : " --pwd " + ShellQuote(password)) +
                            (testzip ? "" : " --no-testzip"),
                        &rc);
  std::remove(manifestPath.c_str());
  if (rc == 0 && out == "OK\n") return "";
  return "zip_check.py exit " + std::to_string(rc) + ": " + out;
}

// Source reads where each file named in `growing` grows by `extra` right after its first read
// through an open file, as a log that is written to while the backup reads it. Safe for several
// threads at once.
class CGrowingZipIo : public CZipFileIo {
 public:
  std::set<std::string> growing;
  std::string extra;

  bool OpenSource(const std::string& path, std::unique_ptr<ReadableFile>& file, FileAttributes& attributes,
                  int& err) override {
    if (!CZipFileIo::OpenSource(path, file, attributes, err)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (growing.count(path)) m_pending[file.get()] = path;
    return true;
  }
  bool Read(ReadableFile& file, void* data, size_t size, size_t& got, int& err) override {
    if (!CZipFileIo::Read(file, data, size, got, err)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_pending.find(&file);
    if (found != m_pending.end()) {
      std::ofstream(found->second, std::ios::binary | std::ios::app) << extra;
      m_pending.erase(found);
    }
    return true;
  }
  void CloseSource(std::unique_ptr<ReadableFile>& file) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pending.erase(file.get());
    }
    CZipFileIo::CloseSource(file);
  }

 private:
  std::mutex m_mutex;
  std::map<const ReadableFile*, std::string> m_pending;  // files not read from yet, and their paths
};

}  // namespace ziptest
