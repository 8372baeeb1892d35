/*
 * Checks writes that put a whole file in place or leave the path as it was. Each test works in its
 * own temporary folder and compares the content, the errno value and the step reported, then lists
 * the folder, so that a leftover temporary file fails it. Both the replacing form and the form for
 * new files are covered.
 */
#include "platform/fs/atomic_file.h"

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_tree.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The names in `folder`, so a test can see that no temporary file was left behind.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(AtomicFile, WritesAndReplacesKeepingPermissions) {
  TempDir dir;
  const std::string path = dir / "data.bin";
  int err = -1;
  // The length is given because the text holds a NUL; without it the string would end after "a"
  // instead of having 3 bytes.
  std::string bytes("a\0b", 3);
  ASSERT_TRUE(WriteFileAtomically(path, bytes, err));
  EXPECT_EQ(ReadFile(path), bytes);

  // Set between the two writes, so the second has to carry 0640 over from the file it replaces.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  AtomicWriteStep step;
  ASSERT_TRUE(WriteFileAtomically(path, "", err, step));
  EXPECT_EQ(step, AtomicWriteStep::None);
  EXPECT_EQ(ReadFile(path), "");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.bin"});
}

TEST(AtomicFile, FailuresLeaveTheOldFileAndNoTemporary) {
  TempDir dir;
  int err = 0;
  AtomicWriteStep step;
  EXPECT_FALSE(WriteFileAtomically(dir / "missing/data.bin", "x", err, step));
  EXPECT_EQ(err, ENOENT);
  // Without the parent folder the write fails at its creating step, before there is anything to
  // replace.
  EXPECT_EQ(step, AtomicWriteStep::Create);

  // A folder with content in the target's place cannot be replaced by a file.
  WriteFile(dir / "target/inner", "keep");
  EXPECT_FALSE(WriteFileAtomically(dir / "target", "x", err, step));
  EXPECT_EQ(step, AtomicWriteStep::Replace);
  EXPECT_NE(err, 0);
  EXPECT_EQ(ReadFile(dir / "target/inner"), "keep");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target"});
}

TEST(AtomicFile, NewFileNeverReplaces) {
  TempDir dir;
  const std::string path = dir / "fresh.bin";
  int err = 0;
  AtomicWriteStep step;
  ASSERT_TRUE(WriteNewFileAtomically(path, "first", err, step));
  EXPECT_FALSE(WriteNewFileAtomically(path, "second", err, step));
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(ReadFile(path), "first");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"fresh.bin"});
}
