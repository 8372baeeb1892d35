// An entry extracted into a prepared file: complete beside its target, with the entry's mode and
// time, in place only once committed, and gone without a trace when dropped or when it fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/fs/durable_group.h"
#include "platform/fs/file_system.h"
#include "platform/zip/zip_archive.h"
#include "support/test_data.h"
#include "support/test_tree.h"
#include "zip_test_tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ReadTree;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::Tree;
using testsupport::WriteFile;

// An archive of three files (one larger than a read buffer) and a folder entry, made by Info-ZIP
// zip when it is there (else by the component), with known modes and times.
std::string MakeArchive(const TempDir& dir, const std::string& password = "") {
  // The sources stay under src in the caller's folder, so a test can later compare extracted
  // content, mode and time with the files that went in.
  const std::string src = dir / "src";
  WriteFile(src + "/docs/a.txt", "alpha\n");
  WriteFile(src + "/docs/big.bin", testsupport::PseudoNoise(300000, 3));
  WriteFile(src + "/run.sh", "#!/bin/sh\n");
  ::chmod((src + "/run.sh").c_str(), 0750);
  // UTIME_OMIT leaves the access time alone and only the modification time is set. Its second is
  // even, so it survives the two-second steps of DOS time as well.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
  ::utimensat(AT_FDCWD, (src + "/docs/a.txt").c_str(), times, 0);
  const std::string archive = dir / "a.zip";
  // Only this branch puts a folder entry for docs/ in the archive. The other one adds the three
  // files and nothing else, so callers must not count on a fixed number of entries or on finding
  // docs/.
  if (testsupport::HaveProgram("zip")) {
    EXPECT_EQ(RunCommand("cd " + ShellQuote(src) + " && zip -q -r " +
                         (password.empty() ? std::string() : "-P " + ShellQuote(password) + " ") + ShellQuote(archive) +
                         " docs/ docs/a.txt docs/big.bin run.sh"),
              0);
  } else {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    zip.UsePassword(password);
    for (const char* name : {"docs/a.txt", "docs/big.bin", "run.sh"}) EXPECT_TRUE(zip.AddFileEntry(src + "/" + name, name, 6));
    zip.CloseArchive();
  }
  return archive;
}

// A failed stat is recorded but does not stop the test; the caller then compares against a zeroed
// structure.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(ZipPrepareEntry, PreparedBesideTheTargetAndInPlaceOnlyWhenCommitted) {
  TempDir dir;
  const std::string archive = MakeArchive(dir);
  const std::string out = dir / "out";
  WriteFile(out + "/keep/a.txt", "the user's");
  CZipArchive zip;
  zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
  CZipArchive again;  // a second reader of the same archive, as another thread would have
  again.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING_AGAIN);
  EXPECT_EQ(again.EntryCount(), zip.EntryCount());

  // A non-empty newName takes the place of the whole stored path: docs/a.txt with folder keep and
  // newName a.txt lands in keep/a.txt. With an empty one the stored path is kept below the folder,
  // giving new/deep/docs/big.bin.
  struct Case { const char* entry; const char* folder; const char* newName; const char* target; };
  const Case cases[] = {
      {"docs/a.txt", "keep", "a.txt", "keep/a.txt"},  // replaces a file that is there
      {"docs/big.bin", "new/deep", "", "new/deep/docs/big.bin"},
      {"run.sh", "", "renamed.sh", "renamed.sh"},
  };
  CDurableGroup group;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const int64_t index = again.FindEntry(c.entry);
    ASSERT_GE(index, 0);
    const std::string target = out + "/" + c.target;
    // Taken anew in each round, so files committed in earlier rounds count as already there and
    // only what PrepareEntry adds stands out below.
    const Tree before = ReadTree(out);
    ZipExtraction extraction;
    ASSERT_TRUE(again.PrepareEntry(index, out + "/" + c.folder, true, c.newName, extraction));
    EXPECT_EQ(extraction.target, target);
    EXPECT_FALSE(extraction.isFolder);
    ASSERT_FALSE(extraction.file.Empty());
    // Being in the same folder puts the temporary file on the same file system as its target,
    // which a move by rename depends on.
    EXPECT_EQ(fs::path(extraction.file.TemporaryPath()).parent_path(), fs::path(target).parent_path());
    // Whatever appeared since the snapshot, other than the target, must have a name starting with
    // a dot.
    for (const auto& [rel, content] : ReadTree(out))
      if (rel != c.target && !before.count(rel)) {
        EXPECT_EQ(fs::path(rel).filename().string()[0], '.') << rel;
      }
    // Applies to the first case alone, where keep/a.txt still has to read "the user's" after the
    // new content has been prepared.
    if (before.count(c.target)) {
      EXPECT_EQ(ReadFile(target), before.at(c.target));  // not yet replaced
    }
    int err = 0;
    // The group is shared by the three cases and finished once after the loop, yet each target
    // must be readable with its new content right after its own Commit.
    ASSERT_TRUE(group.Commit(extraction.file, target, false, err)) << err;
    EXPECT_EQ(ReadFile(target), ReadFile(dir / (std::string("src/") + c.entry)));
    const struct stat made = StatOf(target), source = StatOf(dir / (std::string("src/") + c.entry));
    // The mode matters most for run.sh, which has 0750, and the time for docs/a.txt, whose
    // modification time was set back by MakeArchive.
    EXPECT_EQ(made.st_mode & 0777, source.st_mode & 0777);
    EXPECT_EQ(made.st_mtim.tv_sec, source.st_mtim.tv_sec);
  }
  int err = 0;
  EXPECT_TRUE(group.Finish(err));
  for (const auto& [rel, content] : ReadTree(out)) EXPECT_NE(fs::path(rel).filename().string()[0], '.') << rel;

  // A folder entry makes nothing until it is made; a prepared file that is dropped leaves nothing.
  const int64_t folder = zip.FindEntry("docs/");
  // FindEntry gives a negative index when the archive was made without a folder entry, and this
  // part is then passed over.
  if (folder >= 0) {
    ZipExtraction extraction;
    ASSERT_TRUE(zip.PrepareEntry(folder, out + "/folders", true, "", extraction));
    EXPECT_TRUE(extraction.isFolder);
    EXPECT_FALSE(fs::exists(out + "/folders"));
    zip.MakeEntryFolder(extraction);
    EXPECT_TRUE(fs::is_directory(out + "/folders/docs"));
  }
  const Tree before = ReadTree(out);
  {
    // The inner scope destroys the extraction without a Commit, and its temporary file has to go
    // with it before the tree is compared again.
    ZipExtraction dropped;
    ASSERT_TRUE(zip.PrepareEntry(zip.FindEntry("docs/big.bin"), out + "/keep", false, "", dropped));
  }
  EXPECT_EQ(ReadTree(out), before);
  ZipExtraction none;
  // EntryCount is one past the last index. Such an index is answered with false, not an exception,
  // and the extraction stays empty.
  EXPECT_FALSE(zip.PrepareEntry(zip.EntryCount(), out, true, "x", none));
  EXPECT_TRUE(none.file.Empty());
}

TEST(ZipPrepareEntry, WrongPasswordAndDamageRaiseAndLeaveNothing) {
  TempDir dir;
  const std::string archive = MakeArchive(dir, "right");
  const std::string out = dir / "out";
  // Gives the folder one known file, so the comparison at the end shows any leftover as an extra
  // name.
  WriteFile(out + "/.keep", "");
  {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    zip.UsePassword("wrong, and long enough to fail");
    ZipExtraction extraction;
    try {
      zip.PrepareEntry(zip.FindEntry("docs/big.bin"), out, true, "", extraction);
      ADD_FAILURE() << "no exception";
    } catch (const CZipException& e) {
      // Traditional ZIP encryption checks a password against a single byte, so about one wrong
      // password in 256 gets past it and shows only as damaged data. Either cause is therefore
      // accepted.
      EXPECT_TRUE(e.GetCause() == CZipException::ZIP_BAD_PASSWORD || e.GetCause() == CZipException::ZIP_BAD_DATA)
          << e.what();
    }
    EXPECT_TRUE(extraction.file.Empty());
  }
  EXPECT_EQ(ReadTree(out), (Tree{{".keep", ""}}));
}

// Read into memory with the archive, written out without it: the same files as PrepareEntry
// makes, with and without a password; an entry over the limit is left to PrepareEntry.
TEST(ZipPrepareEntry, ReadIntoMemoryThenPreparedGivesWhatPrepareEntryGives) {
  for (const std::string password : {"", "right"}) {
    SCOPED_TRACE(password);
    TempDir dir;
    const std::string archive = MakeArchive(dir, password);
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    zip.UsePassword(password);
    CDurableGroup group;
    int err = 0;
    for (int64_t i = 0; i < zip.EntryCount(); ++i) {
      ZipExtraction direct;
      ASSERT_TRUE(zip.PrepareEntry(i, dir / "direct", true, "", direct));
      ZipEntryInMemory read;
      // The limit of 1048576 bytes is above the 300000 of docs/big.bin, so no entry here is too
      // large. The separate destination keeps the two results apart.
      ASSERT_TRUE(zip.ReadEntry(i, dir / "read", true, "", read, 1 << 20));
      EXPECT_FALSE(read.tooLarge);
      EXPECT_EQ(read.isFolder, direct.isFolder);
      ZipExtraction prepared;
      // The temporary archive object is gone after this statement, so the entry read must carry
      // everything needed and the prepared file must outlive its maker.
      CZipArchive().PrepareReadEntry(read, prepared);  // no archive open
      EXPECT_EQ(prepared.target, read.target);
      if (direct.isFolder) {
        EXPECT_TRUE(prepared.isFolder);
        continue;
      }
      ASSERT_TRUE(group.Commit(direct.file, direct.target, false, err)) << err;
      ASSERT_TRUE(group.Commit(prepared.file, prepared.target, false, err)) << err;
    }
    ASSERT_TRUE(group.Finish(err)) << err;
    const Tree made = ReadTree(dir / "read");
    // The trees compare names and contents only; modes and times are checked file by file below.
    EXPECT_EQ(made, ReadTree(dir / "direct"));
    EXPECT_EQ(made.at("docs/big.bin"), ReadFile(dir / "src/docs/big.bin"));
    for (const char* name : {"docs/a.txt", "docs/big.bin", "run.sh"}) {
      const struct stat a = StatOf(dir / (std::string("read/") + name)), b = StatOf(dir / (std::string("direct/") + name));
      EXPECT_EQ(a.st_mode, b.st_mode) << name;
      EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << name;
    }

    // Going over the limit, 300000 bytes against 1000, still returns true. A caller has to look at
    // tooLarge before using data, which is left empty.
    ZipEntryInMemory large;
    ASSERT_TRUE(zip.ReadEntry(zip.FindEntry("docs/big.bin"), dir / "large", true, "", large, 1000));
    EXPECT_TRUE(large.tooLarge);
    EXPECT_TRUE(large.data.empty());
    ZipEntryInMemory none;
    EXPECT_FALSE(zip.ReadEntry(zip.EntryCount(), dir / "none", true, "", none, 1 << 20));
  }
  // A wrong password is found while the entry is read, before any file is made.
  TempDir dir;
  CZipArchive zip;
  zip.OpenArchive(MakeArchive(dir, "right"), CZipArchive::ZIP_OPEN_EXISTING);
  zip.UsePassword("wrong, and long enough to fail");
  ZipEntryInMemory read;
  EXPECT_THROW(zip.ReadEntry(zip.FindEntry("docs/big.bin"), dir / "out", true, "", read, 1 << 20), CZipException);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
