// Backups whose job setting zip.encryption is aes256: both compressed modes write AES-256 entries
// that 7-Zip reads with the job's password (files compressed ahead on several threads or not), and
// the restore job brings them back; a changed byte fails that file's restore with its own line and
// never leaves a wrong file. A job without the setting, or with "traditional", keeps the
// traditional encryption, and a value the program does not know writes no archive.
#include <gtest/gtest.h>

#include "engine/backupset/backup_index.h"
#include "engine/backup_test_fixture.h"
#include "platform/zip/internal/zip_format.h"
#include "store/zip_encryption_setting.h"
#include "support/test_data.h"

using backuptest::BackupFixture;
using testsupport::ReadFile;
using testsupport::ReadTree;
using testsupport::ShellQuote;
using testsupport::Tree;

namespace {

// Runs whole backup jobs on a small source tree and judges the archives twice: from outside with
// the 7z program, and from inside with a restore job into a second folder, whose tree is then
// compared with the source. The setting and the mode have to be in place before the backup runs,
// and Restore needs the index that run leaves behind. Damage is done between the two, straight in
// the archive's bytes. The password has a blank in it, so it is quoted wherever it is passed to
// 7z.
const char kPassword[] = "s3cret pass";

struct AesBackup : BackupFixture {
  const std::string restored = work / "restored";

  // Replaces the whole settings file of the backup job, which then stays for later runs in the
  // same test. The value is not checked here, so a test can also store one the program refuses.
  void SetEncryption(const std::string& value) {
    testsupport::WriteFile(home.data() + "00000007.dbx",
                           "# Ostrana job settings\nversion = 1\nzip.encryption = " + value + "\n");
  }

  void MakeSource() {
    testsupport::MakeTree(src, {{"a.txt", "alpha alpha alpha alpha\n"},
                                {"empty.txt", ""},
                                {"docs/report.txt", testsupport::PseudoText(300000, 1)},
                                {"docs/noise.bin", testsupport::PseudoNoise(90000, 2)},
                                {"docs/more/b.txt", testsupport::PseudoText(7000, 3)}});
    IncludeTree(src);
  }

  // Every archive the backup wrote.
  std::vector<std::string> Archives() const {
    std::string out;
    testsupport::RunCommand("find " + ShellQuote(dest) + " -name '*.zip' -type f | sort", &out);
    std::vector<std::string> archives;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
      archives.push_back(out.substr(at, end - at));
    return archives;
  }

  // 7-Zip's methods of every entry of `archive`, one per line.
  static std::string Methods(const std::string& archive) {
    std::string out;
    // The technical listing has a Method line for each entry. Standard input is /dev/null so that
    // 7z cannot stop and wait for an answer.
    testsupport::RunCommand("7z l -slt " + ShellQuote(std::string("-p") + kPassword) + " " + ShellQuote(archive) +
                                " </dev/null | grep '^Method = '",
                            &out);
    return out;
  }

  RunEnd Restore(const std::string& indexPath) {
    FileItemList restoreItems;
    std::vector<std::string> lines = SplitIndexLines(ReadFile(indexPath));
    for (size_t i = 1; i < lines.size(); ++i) {
      IndexLine line;
      std::string error;
      EXPECT_TRUE(ParseIndexLine(lines[i], line, error)) << error;
      auto item = std::make_unique<FileItem>();
      item->dwFlags = ITEM_INCLUDE | ITEM_FILE;
      item->strPath = FormatIndexLine(restored + line.path.substr(src.size()), line.location);
      restoreItems.push_back(std::move(item));
    }
    auto restoreEntry = NewZeroRecord<JobListRecord>();
    // A number of its own keeps the restore's log, 00000008.log, apart from the backup's.
    restoreEntry->nJobId = 8;
    restoreEntry->nJobType = JOB_RESTORE;
    auto restoreSettings = NewZeroRecord<JobSettingsRecord>();
    restoreSettings->nJobType = JOB_RESTORE;
    restoreSettings->nMode = settings->nMode;
    restoreSettings->dwOptions = JOBOPT_OVERWRITE | JOBOPT_PASSWORD;
    SetFieldText(restoreSettings->szName, "Bring back");
    SetFieldText(restoreSettings->szFirstFolder, indexPath);
    SetFieldText(restoreSettings->szPassword, kPassword);
    testsupport::RecordingReceiver restoreReceiver;
    CJobRun run(services, restoreReceiver, *restoreEntry, *restoreSettings, restoreItems, *options, false);
    return run.Run();
  }
  std::string RestoreLog() const {
    const std::string path = home.logs() + "00000008.log";
    return testsupport::Exists(path) ? ReadFile(path) : std::string();
  }
};

// Flips a byte in the middle of the data of the entry whose last name part is `name`, in whichever
// of `archives` holds it (entries held in memory when written, so their local headers have their
// sizes). Returns how many entries it changed.
int FlipByteOfEntry(const std::vector<std::string>& archives, const std::string& name) {
  int flipped = 0;
  for (const std::string& archive : archives) {
    std::string bytes = ReadFile(archive);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4)) {
      // A match this close to the end has no room for a header, and the reads below would run past
      // the buffer.
      if (at + zipformat::kLocalHeaderSize > bytes.size()) break;
      const size_t nameSize = zipformat::ReadU16(p + at + 26);
      const std::string entry = bytes.substr(at + zipformat::kLocalHeaderSize, nameSize);
      // Takes the bare name, or a longer one that ends in a slash and the name: for
      // docs/more/b.txt and b.txt the comparison starts at 15 - 5 - 1 = 9, the last slash, so a
      // file called xb.txt does not match.
      if (entry != name && !(entry.size() > name.size() && entry.compare(entry.size() - name.size() - 1, std::string::npos, "/" + name) == 0))
        continue;
      const size_t data = at + zipformat::kLocalHeaderSize + nameSize + zipformat::ReadU16(p + at + 28);
      // Half the compressed size, read at offset 18, lands in the encrypted content, clear of the
      // salt at the start and the authentication code at the end. The XOR always changes the byte,
      // and the file keeps its length, so the offsets in the central directory still hold.
      bytes[data + zipformat::ReadU32(p + at + 18) / 2] ^= 0x01;
      testsupport::WriteFile(archive, bytes);
      ++flipped;
      break;
    }
  }
  return flipped;
}

}  // namespace

TEST_F(AesBackup, BothModesWriteAesArchivesThatSevenZipAndTheRestoreRead) {
  if (!testsupport::HaveProgram("7z")) GTEST_SKIP() << "7z is not installed";
  struct Case {
    int32_t mode;
    unsigned threads;
  };
  const Case cases[] = {{BACKUP_MODE_SINGLE_ZIP, 1}, {BACKUP_MODE_SINGLE_ZIP, 4}, {BACKUP_MODE_ZIP_PER_FILE, 1},
                        {BACKUP_MODE_ZIP_PER_FILE, 4}};
  MakeSource();
  SetEncryption("aes256");
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", threads " + std::to_string(c.threads));
    testsupport::RunCommand("rm -rf " + ShellQuote(dest) + " " + ShellQuote(restored));
    UseMode(c.mode, JOBOPT_PASSWORD, kPassword);
    ASSERT_EQ(RunBackup(DefaultZipFileIo(), c.threads), RunEnd::Success) << Log();
    const std::vector<std::string> archives = Archives();
    ASSERT_EQ(archives.size(), c.mode == BACKUP_MODE_SINGLE_ZIP ? 1u : 5u);
    for (const std::string& archive : archives) {
      SCOPED_TRACE(archive);
      std::string out;
      EXPECT_EQ(testsupport::RunCommand("7z t " + ShellQuote(std::string("-p") + kPassword) + " " +
                                            ShellQuote(archive) + " </dev/null",
                                        &out),
                0)
          << out;
      const std::string methods = Methods(archive);
      EXPECT_EQ(methods.find("ZipCrypto"), std::string::npos) << methods;
      // In the zip per file mode one archive holds only empty.txt, so an entry without content has
      // to be AES-256 as well.
      EXPECT_NE(methods.find("AES-256"), std::string::npos) << methods;
      EXPECT_NE(testsupport::RunCommand("7z t -pwrong " + ShellQuote(archive) + " </dev/null", &out), 0) << out;
    }
    EXPECT_EQ(Restore(Index()), RunEnd::Success) << RestoreLog();
    EXPECT_EQ(ReadTree(restored), ReadTree(src));
  }
}

TEST_F(AesBackup, WithoutTheSettingOrWithTraditionalTheEntriesStayTraditional) {
  if (!testsupport::HaveProgram("7z")) GTEST_SKIP() << "7z is not installed";
  MakeSource();
  UseMode(BACKUP_MODE_SINGLE_ZIP, JOBOPT_PASSWORD, kPassword);
  for (const char* value : {"", "traditional"}) {
    SCOPED_TRACE(value);
    // The file written here stays for the next pass, so the pass without the setting has to come
    // first.
    if (*value) SetEncryption(value);
    ASSERT_EQ(RunBackup(), RunEnd::Success) << Log();
    const std::string methods = Methods(Archive());
    EXPECT_NE(methods.find("ZipCrypto"), std::string::npos) << methods;
    EXPECT_EQ(methods.find("AES"), std::string::npos) << methods;
  }
}

TEST_F(AesBackup, AChangedByteFailsThatFileOnlyAndLeavesNoWrongFile) {
  for (int32_t mode : {BACKUP_MODE_SINGLE_ZIP, BACKUP_MODE_ZIP_PER_FILE}) {
    SCOPED_TRACE(mode);
    testsupport::RunCommand("rm -rf " + ShellQuote(dest) + " " + ShellQuote(restored) + " " + ShellQuote(src));
    // Without this the second mode could find the first mode's failure line in the log. On the
    // first pass there may be no file yet, which is why the result of remove is ignored.
    std::remove((home.logs() + "00000008.log").c_str());
    items.clear();
    MakeSource();
    SetEncryption("aes256");
    UseMode(mode, JOBOPT_PASSWORD, kPassword);
    ASSERT_EQ(RunBackup(), RunEnd::Success) << Log();
    ASSERT_EQ(FlipByteOfEntry(Archives(), "b.txt"), 1);
    // The restore job has JOBOPT_OVERWRITE, so a sound entry would replace this text. That it
    // survives shows that damaged data does not take its place.
    testsupport::WriteFile(restored + "/docs/more/b.txt", "the user's own copy");

    EXPECT_EQ(Restore(Index()), RunEnd::Failed);
    const std::string log = RestoreLog();
    EXPECT_NE(log.find("** Cannot restore " + restored + "/docs/more/b.txt"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(restored + "/docs/more/b.txt"), "the user's own copy");
    // The other four files come back although the run ends as Failed, and the exact comparison
    // also catches a partial file left beside them.
    Tree expected = ReadTree(src);
    expected["docs/more/b.txt"] = "the user's own copy";
    EXPECT_EQ(ReadTree(restored), expected);
  }
}

TEST_F(AesBackup, AnUnknownValueWritesNoArchive) {
  MakeSource();
  SetEncryption("aes128");
  UseMode(BACKUP_MODE_SINGLE_ZIP, JOBOPT_PASSWORD, kPassword);
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  EXPECT_NE(Log().find("** Error : The job setting zip.encryption is \"aes128\", which is neither aes256 nor "
                       "traditional, the job did not run\n"),
            std::string::npos)
      << Log();
  // Falling back to either encryption would leave an archive here, so the Failed result alone is
  // not enough.
  EXPECT_FALSE(testsupport::Exists(Archive()));
}
