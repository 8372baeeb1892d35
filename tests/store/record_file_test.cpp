/*
 * Saves option, job list, job settings and file item records into a program folder and loads them
 * again, checking both the exact file bytes and the lists that come back. The layout tests compare
 * each file with a string built offset by offset, so an error made alike in saving and loading
 * still shows. Other tests write short, damaged or random files directly and check what loading
 * makes of them. Messages go to a recorder and passwords to a store in memory, and both are read
 * as part of the checks. The last tests add failing reads and writes, the job id counter, and a
 * save that runs beside a worker thread.
 */
#include "store/record_file.h"

#include <atomic>
#include <cerrno>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fs/file_system.h"
#include "store/run_state.h"
#include "store_test_support.h"

using storetest::Bytes;
using storetest::MemoryCredentialStore;
using storetest::ProgramFolder;
using storetest::RecordingReporter;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with a fresh database
// folder, no recorded messages and no stored passwords. Files and ids used in one test cannot
// reach another.
class RecordFileTest : public ::testing::Test {
 protected:
  ProgramFolder folder;
  RecordingReporter reporter;
  MemoryCredentialStore store;
  // Declared after the reporter and the store because it is given both: members are built in order
  // of declaration and destroyed in reverse, so the two outlive it.
  ScopedDefaultServices services{SystemServices().WithReporter(reporter).WithCredentials(store)};
};

// Compares whole records, reserved and filler bytes and the text behind a terminator included,
// which a comparison field by field would easily miss.
template <typename Record>
bool SameBytes(const Record& a, const Record& b) {
  return std::memcmp(&a, &b, sizeof(Record)) == 0;
}

}  // namespace

// The id is padded to ten digits, the extension is added, and characters are dropped from the left
// until twelve remain. 123456789 with ".dbf" makes thirteen "0123456789"-style places or more, so
// its leading digits go and "23456789.dbf" is left; a two-character extension leaves room for all
// ten digits.
TEST(JobFileName, KeepsTheRightmostTwelveCharacters) {
  struct Case { uint32_t id; const char* extension; const char* name; };
  const Case cases[] = {
      {7, ".dbj", "00000007.dbj"},
      {0, ".dbo", "00000000.dbo"},
      {23456789, ".dbf", "23456789.dbf"},
      {123456789, ".dbf", "23456789.dbf"},  // ids above 99999999 share names
      {4294967295u, ".log", "94967295.log"},
      {7, ".x", "0000000007.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(JobFileName(c.id, c.extension), c.name);
  }
}

// Every field, reserved area and filler gets a value of its own, so a field that moves, changes
// size or is lost on the way to disk changes the bytes at a known offset.
TEST_F(RecordFileTest, OptionsFileHasTheDocumentedBytes) {
  OptionsList list;
  list.push_back(NewZeroRecord<OptionsRecord>());
  OptionsRecord& o = *list[0];
  std::memcpy(o.reserved0, "\x01\x02\x03\x04", 4);
  o.nNextJobId = 7;
  std::memset(o.reserved8, 0xA8, sizeof o.reserved8);
  o.dwGeneralFlags = GEN_RUN_AT_LOGON | GEN_SHOW_TIPS;
  o.dwMailFlags = MAIL_ENABLED | MAIL_LOGIN_PLAIN;
  o.dwLogFlags = LOG_RETENTION | LOG_DETAILED;
  o.nLogsToKeep = 12;
  std::memset(o.reserved52, 0x52, sizeof o.reserved52);
  o.nSmtpPort = 587;
  std::memset(o.reserved60, 0x60, sizeof o.reserved60);
  SetFieldText(o.szSmtpServer, "smtp.example.org");
  // The whole field is filled before the name is set, so the file must hold "ann", a zero at 523
  // and the letter q from 524 to 619.
  std::memset(o.szMailUser, 'q', sizeof o.szMailUser);  // bytes after the terminator are kept
  SetFieldText(o.szMailUser, "ann");
  SetFieldText(o.szMailPassword, "pa55 word");
  SetFieldText(o.szMailFrom, "ann@example.org");
  SetFieldText(o.szMailTo, "bob@example.org");
  SetFieldText(o.szMailSubject, "Ostrana report");
  o.filler1070[0] = 0x10;
  o.filler1070[1] = 0x70;
  o.nLastOptionsPage = 2;
  std::memset(o.reserved1076, 0x76, sizeof o.reserved1076);
  ASSERT_TRUE(SaveOptions(list));

  // Starts as 1080 zero bytes, the size of one options record. What is not set below is thereby
  // expected to be zero, which is how the password area gets checked.
  Bytes expected(1080);
  expected.U8(0, 1).U8(1, 2).U8(2, 3).U8(3, 4).U32(4, 7).Fill(8, 28, 0xA8);
  expected.U32(36, 0x5).U32(40, 0x9).U32(44, 0x3).I32(48, 12).Fill(52, 4, 0x52).U32(56, 587);
  // The order of the calls matters here: Text writes over the first four bytes of the area that
  // Fill has just set. Swapped, the fill would wipe out the name.
  expected.Fill(60, 260, 0x60).Text(320, "smtp.example.org").Fill(520, 100, 'q').Text(520, "ann");
  // 620..669: the password, as zero bytes.
  expected.Text(670, "ann@example.org").Text(770, "bob@example.org").Text(870, "Ostrana report");
  expected.U8(1070, 0x10).U8(1071, 0x70).I32(1072, 2).Fill(1076, 4, 0x76);
  EXPECT_EQ(ReadFile(folder.Data("00000000.dbo")), expected.str());
  EXPECT_EQ(store.Get(CredentialKind::MailPassword, 0), "pa55 word");

  OptionsList back;
  ASSERT_TRUE(LoadOptions(back));
  ASSERT_EQ(back.size(), 1u);
  // Comparing with the record that was saved also shows that saving left the password in memory:
  // only the bytes written to the file are blanked.
  EXPECT_TRUE(SameBytes(*back[0], o));  // the password comes back from the store
  EXPECT_TRUE(reporter.Take().empty());
}

// Here the id in the record and the id given to the save agree, both 42;
// SettingsTakeIdAndTypeFromTheEntry covers the case where they differ.
TEST_F(RecordFileTest, SettingsFileHasTheDocumentedBytes) {
  JobSettingsList list;
  list.push_back(NewZeroRecord<JobSettingsRecord>());
  JobSettingsRecord& s = *list[0];
  s.nJobId = 42;
  s.nJobType = JOB_BACKUP;
  std::memset(s.reserved8, 0x08, sizeof s.reserved8);
  s.nBackupType = BACKUP_INCREMENTAL;
  s.dwOptions = JOBOPT_PASSWORD | JOBOPT_DELETE_SOURCE;
  s.nTimeStampFormat = 4;
  s.nMode = 1;
  s.nCompressionLevel = 3;
  s.bUseSchedule = 1;
  s.nScheduleKind = SCHEDULE_CUSTOM;
  s.nIntervalDays = 999;
  s.nIntervalHours = 1;
  s.nIntervalMinutes = 30;
  s.dwDayMask = 0x7E;
  s.dtScheduleStart = DateTimeStamp{45000.75, DateTimeStamp::STATUS_VALID};
  s.dwActions = ACT_EMAIL_ON_ERROR | ACT_EMAIL | ACT_WAIT_BEFORE | ACT_RUN_BEFORE;
  std::memset(s.reserved72, 0x72, sizeof s.reserved72);
  SetFieldText(s.szName, "Nightly");
  SetFieldText(s.szFirstFolder, "/backup/");
  SetFieldText(s.szFileName, "nightly");
  SetFieldText(s.szProgramBefore, "/usr/bin/true");
  SetFieldText(s.szProgramAfter, "echo 'done'");
  SetFieldText(s.szPassword, "zip-pw");
  s.nLastPage = 3;
  std::memset(s.reserved1460, 0x14, sizeof s.reserved1460);
  ASSERT_TRUE(SaveJobSettings(list, 42));

  Bytes expected(1464);
  expected.U32(0, 42).I32(4, 0).Fill(8, 4, 0x08).I32(12, 2).U32(16, 0x81).I32(20, 4).I32(24, 1).I32(28, 3);
  // The start stamp takes twelve bytes, 56 to 67: eight for the date as a double, where 0.75 is
  // three quarters of a day or 18:00, and four for the status.
  expected.I32(32, 1).I32(36, 4).I32(40, 999).I32(44, 1).I32(48, 30).U32(52, 0x7E).Stamp(56, 45000.75, 0);
  expected.U32(68, 0x53).Fill(72, 4, 0x72).Text(76, "Nightly").Text(136, "/backup/").Text(656, "nightly");
  expected.Text(916, "/usr/bin/true").Text(1176, "echo 'done'");
  // 1436..1455: the password, as zero bytes.
  expected.I32(1456, 3).Fill(1460, 4, 0x14);
  EXPECT_EQ(ReadFile(folder.Data("00000042.dbj")), expected.str());
  // The store files the password under its kind and the job id, so the settings of another job
  // would not find this entry.
  EXPECT_EQ(store.Get(CredentialKind::ZipPassword, 42), "zip-pw");

  JobSettingsList back;
  ASSERT_TRUE(LoadJobSettings(back, 42));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(SameBytes(*back[0], s));
}

// Two records show that entries follow each other without a gap: each takes 108 bytes, so the
// second one's name stands at 108 + 36 = 144.
TEST_F(RecordFileTest, JobListFileHasTheDocumentedBytesAndLoadsIdle) {
  JobList list;
  list.push_back(NewZeroRecord<JobListRecord>());
  list.push_back(NewZeroRecord<JobListRecord>());
  JobListRecord& a = *list[0];
  a.nJobId = 1;
  a.nJobType = JOB_SYNCHRONIZE;
  a.nRunState = RUNSTATE_QUEUED;  // written as it stands, never trusted on load
  a.dtLastRun = DateTimeStamp{45001.5, 0};
  a.dtNextRun = DateTimeStamp::NoDate();
  SetFieldText(a.szName, "Mirror");
  a.bStopRequested = 1;
  std::memset(a.filler97, 9, sizeof a.filler97);
  a.nLastPage = 4;
  a.nRecordMark = 1;
  JobListRecord& b = *list[1];
  b.nJobId = 123456789;
  b.nJobType = JOB_RESTORE;
  b.dtLastRun = DateTimeStamp{-1.25, 0};
  b.dtNextRun = DateTimeStamp{45002.0, DateTimeStamp::STATUS_NULL};
  // 59 characters and the terminator fill the 60-byte name exactly. One byte more would run into
  // the stop flag that follows it at offset 96 of the record.
  SetFieldText(b.szName, std::string(59, 'n'));
  b.nRecordMark = 1;
  ASSERT_TRUE(SaveJobList(list));

  Bytes expected(216);
  expected.U32(0, 1).I32(4, 2).I32(8, 3).Stamp(12, 45001.5, 0).Stamp(24, 0.0, 1).Text(36, "Mirror");
  expected.U8(96, 1).Fill(97, 3, 9).I32(100, 4).I32(104, 1);
  expected.U32(108, 123456789).I32(112, 1).Stamp(120, -1.25, 0).Stamp(132, 45002.0, 2);
  expected.Text(144, std::string(59, 'n')).I32(212, 1);
  EXPECT_EQ(ReadFile(folder.Data("00000000.dbp")), expected.str());

  JobList back;
  ASSERT_TRUE(LoadJobList(back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]->nRunState, RUNSTATE_IDLE);
  // The run state is the one field that loading changes, so it is set to the loaded value before
  // the bytes are compared. The stop flag is not reset: it must come back as the 1 that was saved.
  a.nRunState = RUNSTATE_IDLE;
  EXPECT_TRUE(SameBytes(*back[0], a));
  EXPECT_TRUE(SameBytes(*back[1], b));
}

// An empty list gives a file of zero bytes, with no header or count. Both lists hold an entry
// before loading, so the test also shows that a successful load replaces the old content instead
// of adding to it.
TEST_F(RecordFileTest, EmptyListsWriteEmptyFiles) {
  ASSERT_TRUE(SaveJobList(JobList{}));
  ASSERT_TRUE(SaveFileItems(FileItemList{}, 3));
  EXPECT_EQ(ReadFile(folder.Data("00000000.dbp")), "");
  EXPECT_EQ(ReadFile(folder.Data("00000003.dbf")), "");
  JobList jobs;
  jobs.push_back(NewZeroRecord<JobListRecord>());
  FileItemList items;
  items.push_back(std::make_unique<FileItem>());
  ASSERT_TRUE(LoadJobList(jobs));
  ASSERT_TRUE(LoadFileItems(items, 3));
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(items.empty());
}

namespace {

// Takes plain pairs because a FileItemList holds unique pointers, and those cannot be moved out of
// an initializer list.
FileItemList Items(std::initializer_list<std::pair<uint32_t, std::string>> items) {
  FileItemList list;
  for (const auto& [flags, path] : items) list.push_back(std::make_unique<FileItem>(FileItem{flags, path}));
  return list;
}

// One FileItemRecord of the file: flags, then the path text and zeros.
std::string ItemRecordBytes(uint32_t flags, const std::string& path) {
  // 268 bytes are four for the flags and 264 for the path, so a path may have at most 263
  // characters. A longer one makes Bytes throw, since Text also writes the terminator.
  return Bytes(268).U32(0, flags).Text(4, path).str();
}

}  // namespace

TEST_F(RecordFileTest, ItemsThatFitAreOneRecordEach) {
  // The longest path that still fits one record: 263 characters and the terminator use up the
  // 264-byte path area.
  const std::string longest(263, 'p');
  FileItemList items = Items({{ITEM_INCLUDE | ITEM_SUBFOLDERS | ITEM_FOLDER, "/home/ann/Documents/"},
                              {ITEM_FILE, "*.tmp"},
                              {ITEM_INCLUDE | ITEM_FILE, longest}});
  ASSERT_TRUE(SaveFileItems(items, 5));
  EXPECT_EQ(ReadFile(folder.Data("00000005.dbf")),
            ItemRecordBytes(0x7, "/home/ann/Documents/") + ItemRecordBytes(0x8, "*.tmp") + ItemRecordBytes(0x9, longest));
}

TEST_F(RecordFileTest, LongItemsBecomeRecordChains) {
  struct Case { size_t length; size_t records; };
  // A record carries up to 263 path bytes, and an empty path still takes one record. So 526 = 2 *
  // 263 needs two, 527 needs three, and 1000 = 3 * 263 + 211 needs four.
  const Case cases[] = {{0, 1}, {1, 1}, {263, 1}, {264, 2}, {526, 2}, {527, 3}, {1000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string path(c.length, 'a');
    // The alphabet repeats every 26 letters and 263 leaves a remainder of 3, so successive pieces
    // start with a, d, g and j. Pieces that were swapped or repeated would show.
    for (size_t i = 0; i < c.length; ++i) path[i] = static_cast<char>('a' + i % 26);
    // The second item stands right behind the chain, to show that loading ends the chain at the
    // right record and does not swallow what follows.
    FileItemList items = Items({{ITEM_INCLUDE | ITEM_FILE, path}, {ITEM_FOLDER, "/next/"}});
    ASSERT_TRUE(SaveFileItems(items, 6));
    std::string bytes = ReadFile(folder.Data("00000006.dbf"));
    ASSERT_EQ(bytes.size(), (c.records + 1) * 268);
    std::string expected;
    for (size_t r = 0; r < c.records; ++r) {
      bool last = r + 1 == c.records;
      // The top bit marks a record whose path goes on in the next one. Each record of the chain
      // repeats the item's own flags, and the last has the bit clear.
      expected += ItemRecordBytes(0x9 | (last ? 0 : 0x80000000u), path.substr(r * 263, 263));
    }
    expected += ItemRecordBytes(0x4, "/next/");
    EXPECT_EQ(bytes, expected);

    FileItemList back;
    ASSERT_TRUE(LoadFileItems(back, 6));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]->dwFlags, ITEM_INCLUDE | ITEM_FILE);
    EXPECT_EQ(back[0]->strPath, path);
    EXPECT_EQ(back[1]->strPath, "/next/");
  }
}

TEST_F(RecordFileTest, LongItemsAreCutOnCharacterBoundaries) {
  // "/x" then 300 two-byte characters: a cut after 263 bytes would split a character.
  std::string path = "/x";
  // Each step adds one two-byte UTF-8 character, so the path has 2 + 600 = 602 bytes and is stored
  // as pieces of 262, 262 and 78.
  for (int i = 0; i < 300; ++i) path += "\xC3\xA9";
  ASSERT_TRUE(SaveFileItems(Items({{ITEM_FILE, path}}), 8));
  std::string bytes = ReadFile(folder.Data("00000008.dbf"));
  ASSERT_EQ(bytes.size(), 3u * 268);
  std::string joined;
  for (size_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    // Building the string from a char pointer stops at the first zero byte, so the piece comes
    // without the padding of its record.
    std::string piece(bytes.c_str() + r * 268 + 4);
    EXPECT_LE(piece.size(), 263u);
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so a piece that starts with one
    // would have been cut in the middle.
    EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80u);  // starts on a character
    EXPECT_NE(static_cast<unsigned char>(piece.back()), 0xC3u);            // ends after one
    joined += piece;
  }
  // "/x" and 130 characters make 262 bytes; byte 263 would be the first half of the next
  // character, so it moves to the second record.
  EXPECT_EQ(std::string(bytes.c_str() + 4).size(), 262u);
  EXPECT_EQ(joined, path);
  FileItemList back;
  ASSERT_TRUE(LoadFileItems(back, 8));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->strPath, path);
}

// Damage in an item file is not an error: the load succeeds, reports items for the bytes that are
// there, and takes missing bytes as zeros.
TEST_F(RecordFileTest, DamagedItemFilesLoadWhatTheyHold) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<uint32_t, std::string>> items;
  };
  const std::string full(264, 'f');  // a path area with no terminator
  // The end of the file closes an open chain, and the continuation bit is gone from the result:
  // 0x80000009 loads as 0x9. A path area without a terminator gives all 264 characters. Of three
  // bytes, the fourth flag byte counts as zero, which leaves flags 0x5 and an empty path.
  const Case cases[] = {
      {"chain cut short at the end", ItemRecordBytes(0x80000009u, "/abc") + ItemRecordBytes(0x80000009u, "/def"),
       {{0x9, "/abc/def"}}},
      {"chain, then a plain item", ItemRecordBytes(0x80000001u, "ab") + ItemRecordBytes(0x1, "c") + ItemRecordBytes(0x4, "d"),
       {{0x1, "abc"}, {0x4, "d"}}},
      {"path area without terminator", Bytes(268).U32(0, 0x8).str().substr(0, 4) + full, {{0x8, full}}},
      {"short last record", ItemRecordBytes(0x4, "/a/") + std::string("\x08\0\0\0/b", 6), {{0x4, "/a/"}, {0x8, "/b"}}},
      {"three bytes only", std::string("\x05\x00\x00", 3), {{0x5, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(folder.Data("00000009.dbf"), c.bytes);
    FileItemList back;
    ASSERT_TRUE(LoadFileItems(back, 9));
    ASSERT_EQ(back.size(), c.items.size());
    for (size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i]->dwFlags, c.items[i].first);
      EXPECT_EQ(back[i]->strPath, c.items[i].second);
    }
  }
}

TEST_F(RecordFileTest, ItemListsLongerThanOneReadComeBackWhole) {
  // Thousands of records, with chains of two and three records standing across every place where
  // the file's reading may cut it, and a short piece at the end.
  FileItemList items;
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; ++i) {
    std::string path = "/d/" + std::to_string(i) + "/";
    // Every seventh path is stretched to 600 bytes, or three records, and other multiples of five
    // to 300 bytes, or two; the rest keep their length. That makes 4372 records, about 1.17
    // million bytes.
    path.resize(i % 7 == 0 ? 600 : (i % 5 == 0 ? 300 : path.size()), static_cast<char>('a' + i % 26));
    paths.push_back(path);
    items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER, path}));
  }
  ASSERT_TRUE(SaveFileItems(items, 8));
  const std::string file = folder.Data("00000008.dbf");
  // Seven bytes are the four of the flags and "/ta", so the file ends inside a record and the last
  // item has a shortened path.
  WriteFile(file, ReadFile(file) + ItemRecordBytes(0x8, "/tail").substr(0, 7));

  FileItemList back;
  ASSERT_TRUE(LoadFileItems(back, 8));
  ASSERT_EQ(back.size(), paths.size() + 1);
  for (size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(back[i]->strPath, paths[i]) << i;
    ASSERT_EQ(back[i]->dwFlags, ITEM_INCLUDE | ITEM_FOLDER) << i;
  }
  EXPECT_EQ(back.back()->strPath, "/ta");
  EXPECT_EQ(back.back()->dwFlags, ITEM_FILE);
}

TEST_F(RecordFileTest, ShortAndOversizedFilesFillWithZeros) {
  // Options: the last piece of 10 bytes is a record whose other bytes are zero.
  WriteFile(folder.Data("00000000.dbo"), std::string("\0\0\0\0\x05\0\0\0\xFF\xFF", 10));
  OptionsList options;
  ASSERT_TRUE(LoadOptions(options));
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0]->nNextJobId, 5u);
  // The last byte that the file holds, at offset 9; the next one is already filled in as zero.
  EXPECT_EQ(options[0]->reserved8[1], 0xFF);
  EXPECT_EQ(options[0]->reserved8[2], 0);
  EXPECT_EQ(options[0]->nSmtpPort, 0u);
  EXPECT_EQ(FieldText(options[0]->szMailPassword), "");  // no entry in the store

  // Options: two whole records and three bytes make three records; the first is the one used.
  std::string two = Bytes(1080).U32(4, 11).str() + Bytes(1080).U32(4, 22).str() + "\x01\x02\x03";
  WriteFile(folder.Data("00000000.dbo"), two);
  // The list still holds the record of the first load, so a size of three also shows that it was
  // replaced.
  ASSERT_TRUE(LoadOptions(options));
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0]->nNextJobId, 11u);
  EXPECT_EQ(options[2]->reserved0[2], 3);
  EXPECT_EQ(options[2]->nNextJobId, 0u);

  // Job list: a short third entry keeps its id; every run state is 0 after loading.
  std::string entries = Bytes(108).U32(0, 1).I32(8, 3).str() + Bytes(108).U32(0, 2).I32(8, 3).str() +
                        std::string("\x03\0\0\0\0\0\0\0\x03", 9);
  // The third entry ends after nine bytes: the id, the type and the first byte of the run state.
  // That byte is 3, yet the state must load as 0.
  WriteFile(folder.Data("00000000.dbp"), entries);
  JobList jobs;
  ASSERT_TRUE(LoadJobList(jobs));
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[2]->nJobId, 3u);
  for (const auto& entry : jobs) EXPECT_EQ(entry->nRunState, 0);
  EXPECT_EQ(FormatStamp(jobs[2]->dtNextRun), "12/30/1899 12:00 AM");  // zero bytes: a valid stamp
}

TEST_F(RecordFileTest, RandomFilesLoadWithoutOverrun) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(20261218);
  // Most sizes lie one below, at and one above a record size: 108 for the job list, 268 for items,
  // 1080 for options.
  const size_t sizes[] = {1, 107, 108, 109, 267, 268, 269, 1079, 1080, 1081, 1464, 5000, 100003};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    for (const char* name : {"00000000.dbo", "00000000.dbp", "00000004.dbj", "00000004.dbf"})
      WriteFile(folder.Data(name), bytes);
    OptionsList options;
    JobList jobs;
    JobSettingsList settings;
    FileItemList items;
    ASSERT_TRUE(LoadOptions(options));
    ASSERT_TRUE(LoadJobList(jobs));
    ASSERT_TRUE(LoadJobSettings(settings, 4));
    ASSERT_TRUE(LoadFileItems(items, 4));
    // One record per started record size; items may span several records.
    EXPECT_EQ(options.size(), (size + 1079) / 1080);
    // Integer division that rounds up: 107 and 108 bytes give one entry, 109 bytes give two.
    EXPECT_EQ(jobs.size(), (size + 107) / 108);
    EXPECT_EQ(settings.size(), (size + 1463) / 1464);
    EXPECT_GE(items.size(), 1u);
    // Fewer items than records is normal here, because random flags often have the continuation
    // bit set and join records into one item.
    EXPECT_LE(items.size(), (size + 267) / 268);
    for (const auto& entry : jobs) {
      EXPECT_EQ(entry->nRunState, 0);
      // Random bytes may leave the 60-byte name without a terminator, so reading it has to stop at
      // the end of the field.
      EXPECT_LE(FieldText(entry->szName).size(), 60u);
      FormatStamp(entry->dtNextRun);  // any double, any status
    }
    for (const auto& item : items) {
      EXPECT_EQ(item->dwFlags & ITEM_CONTINUED, 0u);
      EXPECT_EQ(item->strPath.find('\0'), std::string::npos);
    }
    // Whatever was loaded writes back and loads again to the same items.
    ASSERT_TRUE(SaveFileItems(items, 4));
    // The files may differ, since joined paths are cut anew when they are saved; what has to stay
    // the same is the number of items and their paths.
    FileItemList again;
    ASSERT_TRUE(LoadFileItems(again, 4));
    ASSERT_EQ(again.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(again[i]->strPath, items[i]->strPath);
  }
}

// The record is saved with id 99 and the backup type. Loaded through the entry of job 12, it must
// show the entry's id and type, so the job list decides when the two disagree.
TEST_F(RecordFileTest, SettingsTakeIdAndTypeFromTheEntry) {
  JobSettingsList list;
  list.push_back(NewZeroRecord<JobSettingsRecord>());
  list[0]->nJobId = 99;
  list[0]->nJobType = JOB_BACKUP;
  ASSERT_TRUE(SaveJobSettings(list, 12));
  JobListRecord entry{};
  entry.nJobId = 12;
  entry.nJobType = JOB_SYNCHRONIZE;
  JobSettingsList back;
  ASSERT_TRUE(LoadJobSettings(back, entry));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->nJobId, 12u);
  EXPECT_EQ(back[0]->nJobType, JOB_SYNCHRONIZE);
}

namespace {

// A file system whose reads of one path fail with EIO once the file is open, and whose writes of
// files in one folder fail with ENOSPC.
class FailingFileSystem : public ForwardingFileSystem {
 public:
  // Matched against the whole path; opening still works, and only the reads fail.
  std::string failReadOf;
  // A path prefix, best given with its closing slash. While it is empty, no write fails.
  std::string failWritesIn;

  bool OpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err) override {
    // The real open comes first, so a missing file still fails as an open error and not as a read
    // error.
    if (!ForwardingFileSystem::OpenForRead(path, file, err)) return false;
    if (path == failReadOf) file = std::make_unique<BrokenReader>();
    return true;
  }
  bool OpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file,
                    int& err) override {
    if (!ForwardingFileSystem::OpenForWrite(path, mode, file, err)) return false;
    // rfind with position 0 tests for a prefix. An empty prefix would match every path, hence the
    // check before it.
    if (!failWritesIn.empty() && path.rfind(failWritesIn, 0) == 0)
      file = std::make_unique<FullDiskWriter>(std::move(file));
    return true;
  }

 private:
  struct BrokenReader : ReadableFile {
    bool Read(char*, size_t, size_t& got, int& err) override {
      got = 0;
      err = EIO;
      return false;
    }
  };
  struct FullDiskWriter : WritableFile {
    // Owns the real file so that flush, sync and close still reach it; just the data is refused.
    explicit FullDiskWriter(std::unique_ptr<WritableFile> real) : m_real(std::move(real)) {}
    bool Write(const char*, size_t, int& err) override { return Fail(err); }
    bool Flush(int& err) override { return m_real->Flush(err); }
    bool Sync(int& err) override { return m_real->Sync(err); }
    bool Close(int& err) override { return m_real->Close(err); }
    static bool Fail(int& err) {
      err = ENOSPC;
      return false;
    }
    std::unique_ptr<WritableFile> m_real;
  };
};

}  // namespace

TEST_F(RecordFileTest, FailuresAreShownAndLeaveListAndFileAlone) {
  FileItemList items = Items({{ITEM_FOLDER, "/kept/"}});

  // A missing file: the list is unchanged.
  EXPECT_FALSE(LoadFileItems(items, 77));
  // Take empties the recorder, so each comparison sees only the messages since the one before, and
  // also shows that there was exactly one.
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{"Problem Opening Database - " + folder.Data("00000077.dbf")});
  ASSERT_EQ(items.size(), 1u);

  // A folder that does not exist cannot take a file.
  const std::string nowhere = folder.path() + "/none/00000000.dbp";
  EXPECT_FALSE(WriteRecordFile(nowhere, JobList{}));
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{"Problem Opening Database - " + nowhere});

  // Errors inside an open file: the system's text.
  ASSERT_TRUE(SaveFileItems(Items({{ITEM_FILE, "/on/disk"}}), 78));
  const std::string before = ReadFile(folder.Data("00000078.dbf"));
  FailingFileSystem failing;
  failing.failReadOf = folder.Data("00000078.dbf");
  // Names the whole Data folder rather than one file, so a write there fails under whatever file
  // name the save uses.
  failing.failWritesIn = folder.Data("");
  // Built on the current default services, which keeps the fixture's reporter and store and
  // changes the file system alone.
  ScopedDefaultServices broken(DefaultServices().WithFiles(failing));
  EXPECT_FALSE(LoadFileItems(items, 78));
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{"Input/output error"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->strPath, "/kept/");
  EXPECT_FALSE(SaveFileItems(items, 78));
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{"No space left on device"});
  // The failed save must leave the old content whole, neither emptied nor half written.
  EXPECT_EQ(ReadFile(folder.Data("00000078.dbf")), before);
}

TEST_F(RecordFileTest, NewJobIdCountsAndSaves) {
  OptionsList options;
  ASSERT_TRUE(LoadOptions(options));
  // Each call returns the counter of the first options record, raises it by one and saves the
  // options, so after the ids 1 and 2 the file holds 3.
  EXPECT_EQ(NewJobId(options), 1u);
  EXPECT_EQ(NewJobId(options), 2u);
  OptionsList saved;
  ASSERT_TRUE(LoadOptions(saved));
  EXPECT_EQ(saved[0]->nNextJobId, 3u);

  options[0]->nNextJobId = 0;  // damaged: 0 never names a saved job
  EXPECT_EQ(NewJobId(options), 1u);
  EXPECT_EQ(options[0]->nNextJobId, 2u);

  OptionsList none;
  // Without an options record there is no counter to raise. The result is 0, the value that stands
  // for failure and so is never a job's id.
  EXPECT_EQ(NewJobId(none), 0u);

  // An id that could not be saved is not handed out.
  FailingFileSystem failing;
  failing.failWritesIn = folder.Data("");
  ScopedDefaultServices broken(DefaultServices().WithFiles(failing));
  EXPECT_EQ(NewJobId(options), 0u);
  // The counter is back at its old value, so a later call that can save would hand out 2.
  EXPECT_EQ(options[0]->nNextJobId, 2u);
  // This is the first Take of the test, so it also shows that the calls before it, the one with
  // the empty list included, reported nothing.
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{"No space left on device"});
}

TEST_F(RecordFileTest, JobListIsWrittenWhileWorkersChangeRunState) {
  // All entries are in place before the thread starts. From then on the list itself stays as it
  // is, and only fields inside the entries change.
  JobList list;
  for (uint32_t id = 1; id <= 4; ++id) {
    list.push_back(NewZeroRecord<JobListRecord>());
    list.back()->nJobId = id;
  }
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; !done; ++i) {
      JobListRecord& entry = *list[i % 4];
      // The worker changes entries through these setters and not by plain assignment, because the
      // main thread is saving the same records at that moment.
      SetRunState(entry, i % 2 ? RUNSTATE_QUEUED : RUNSTATE_IDLE);
      SetNextRun(entry, DateTimeStamp{45000.0 + i, 0});
      SetStopRequested(entry, i % 3 == 0);
    }
  });
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(SaveJobList(list));
  // Has to come before the join: the worker loops until it sees the flag.
  done = true;
  worker.join();
  JobList back;
  ASSERT_TRUE(LoadJobList(back));
  ASSERT_EQ(back.size(), 4u);
  // Which dates the last save caught depends on timing, so only their status is checked. An entry
  // the worker had not reached yet passes too, as a zeroed stamp is valid.
  for (const auto& entry : back) EXPECT_TRUE(entry->dtNextRun.IsValid());
}
