// A program folder for tests that run the built ostrana-cli, with jobs made through its own `new`,
// and a picture of a folder tree that tells whether anything in it was written.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/test_tree.h"

namespace clitest {

inline const std::string kCli = OSTRANA_BIN_DIR "/ostrana-cli";

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class CliHome {
 public:
  CliHome() { EXPECT_EQ(Cli("init").status, 0); }

  const testsupport::TempDir& Dir() const { return m_dir; }
  std::string operator/(const std::string& name) const { return m_dir / name; }
  const std::string& Home() const { return m_home; }

  // ostrana-cli --home HOME `arguments` (shell words), standard output piped.
  Result Cli(const std::string& arguments) const {
    const std::string errFile = m_dir / "stderr.txt";
    Result result;
    result.status = testsupport::RunCommand("env -u OSTRANA_HOME " + testsupport::ShellQuote(kCli) + " --home " +
                                                testsupport::ShellQuote(m_home) + " " + arguments + " 2>" +
                                                testsupport::ShellQuote(errFile),
                                            &result.out);
    result.err = testsupport::Exists(errFile) ? testsupport::ReadFile(errFile) : "";
    return result;
  }
  // `new ...`: the new job's id.
  std::string New(const std::string& arguments) const {
    Result r = Cli("new " + arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

 private:
  testsupport::TempDir m_dir;
  std::string m_home = m_dir / "home";
};

// Every entry below `root` (links not followed): its kind, permission bits, size, modification
// time, content and user extended attributes (where the archive stamps live). Two pictures differ
// when anything was created, written, deleted, renamed or marked; empty when `root` is missing.
inline std::map<std::string, std::string> Picture(const std::string& root) {
  std::map<std::string, std::string> picture;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(root, ec))) return picture;
  auto describe = [&](const std::filesystem::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) text += " [" + testsupport::ReadFile(path) + "]";
    char names[4096];
    const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; length > 0 && at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
      char value[512];
      const ssize_t got = lgetxattr(path.c_str(), names + at, value, sizeof value);
      text += std::string(" ") + (names + at) + "=" + (got >= 0 ? std::string(value, static_cast<size_t>(got)) : "?");
    }
    picture[std::filesystem::relative(path, root).string()] = text;
  };
  describe(root);
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::end(it);
       it.increment(ec))
    describe(it->path());
  return picture;
}

}  // namespace clitest
