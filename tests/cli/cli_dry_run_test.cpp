// ostrana-cli run --dry-run: jobs made with `new`, run for real once so that their destinations,
// logs, run times and archive stamps exist, then planned: the plan names what a run would do, and
// the program folder, the destinations and the sources are exactly as they were.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_home.h"
#include "support/test_tree.h"

using clitest::CliHome;
using clitest::Picture;
using clitest::Result;
using testsupport::Exists;
using testsupport::MakeTree;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::WriteFile;

namespace {

// The folders a dry run must leave alone, pictured together.
struct Untouched {
  std::vector<std::string> roots;
  // Runs parallel to `roots`: before[i] is the picture of roots[i], taken once in the constructor.
  std::vector<std::map<std::string, std::string>> before;
  // Pictures are taken at construction, so build the object after the last change the test itself
  // makes and right before the dry run. The loop reads the member `roots` because `folders` has
  // been moved from.
  explicit Untouched(std::vector<std::string> folders) : roots(std::move(folders)) {
    for (const std::string& root : roots) before.push_back(Picture(root));
  }
  // Takes fresh pictures and compares them with the stored ones. A folder that was missing at
  // construction has an empty picture, so it must still be missing here. EXPECT lets the remaining
  // folders be compared after a difference, and the trace names the folder.
  void Check() const {
    for (size_t i = 0; i < roots.size(); ++i) {
      SCOPED_TRACE(roots[i]);
      EXPECT_EQ(Picture(roots[i]), before[i]);
    }
  }
};

// Each line must appear up to its line break, but text may stand before it and the order is not
// checked.
void ExpectLines(const std::string& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
}

// With size 0, lgetxattr returns the length of the value without copying it, so an empty stamp
// counts as present. It gives -1 when the attribute is absent or the file system cannot hold it.
bool HasArchiveStamp(const std::string& path) {
  return lgetxattr(path.c_str(), "user.ostrana.archived", nullptr, 0) >= 0;
}

}  // namespace

TEST(CliDryRun, ABackupInEachModeShowsItsLayoutAndWritesNothing) {
  struct Case {
    const char* mode;
    const char* type;
    const char* fields;  // FIELD=VALUE given to `new`
    bool programBefore;  // a program before the job that leaves the marker file
    std::vector<std::string> lines;   // {S} stands for the sources, {D} the destination, {M} the marker
    // Searched as plain text anywhere in the output, not as whole lines, so "Take {S}/a.txt" rules
    // out that file with whatever target follows.
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"copy", "full", "erase-destination=yes", true,
       {"Run before the job : touch {M}", "Empty folder first : {D}/Docs", "Backup Folder : {D}/Docs",
        "Take {S}/a.txt => {D}/Docs/src/a.txt", "Take {S}/sub/b.txt => {D}/Docs/src/sub/b.txt",
        "Then clear the archive attribute of the files taken"},
       {}},
      // Only the file changed since the last run still has its archive attribute.
      {"zip", "incremental", "", false,
       {"Backup File : {D}/Docs.zip", "Index file : {D}/Docs.oix", "Take {S}/sub/b.txt => src/sub/b.txt",
        "Then clear the archive attribute of the files taken"},
       {"Take {S}/a.txt"}},
      {"zip-per-file", "differential", "delete-source=yes", false,
       {"Backup Folder : {D}/Docs", "Index file : {D}/Docs.oix", "Take {S}/a.txt => {D}/Docs/src/a_txt.zip : a.txt",
        "Take {S}/sub/b.txt => {D}/Docs/src/sub/b_txt.zip : b.txt", "Then delete the source files taken"},
       {"archive attribute"}},
  };
  const testsupport::Tree files = {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CliHome h;
    const std::string src = h / "src", dest = h / "dest", marker = h / "marker";
    // Works on a copy and replaces each placeholder wherever it occurs. The search continues
    // behind the inserted path, so a path that held the placeholder itself could not make it loop
    // forever.
    auto fill = [&](std::string text) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"{S}", src}, {"{D}", dest}, {"{M}", marker}})
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
      return text;
    };
    MakeTree(src, files);
    std::string options = std::string(" --mode ") + c.mode + " --type " + c.type + " " + c.fields;
    if (c.programBefore) options += " --before " + ShellQuote("touch " + marker);
    const std::string id = h.New("backup Docs --source " + ShellQuote(src) + " --dest " + ShellQuote(dest) + options);
    // The real run gives the plan something to damage: without it there would be no archive, index
    // or log to compare afterwards.
    Result r = h.Cli("run " + id);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (!Exists(src + "/a.txt")) MakeTree(src, files);  // the run took them away
    // The real run's own `touch` made the marker in the "copy" case. Left in place, it would look
    // as if the dry run had started the program.
    std::remove(marker.c_str());
    WriteFile(src + "/sub/b.txt", "beta, changed since");
    // The incremental case can expect a.txt to be left out only if the real run could stamp it.
    // Where the stamp is missing, as on a file system without user attributes, the `absent` checks
    // are skipped. The other two types do not depend on it.
    const bool stamps = HasArchiveStamp(src + "/a.txt") || std::string(c.type) != "incremental";

    // The marker lies outside these three folders and so needs its own check. The stderr.txt that
    // Cli() writes is outside them too, so running the command does not alter the pictures.
    const Untouched untouched({h.Home(), dest, src});
    r = h.Cli("run --dry-run " + id);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    untouched.Check();
    EXPECT_FALSE(Exists(marker)) << "the program before the job was started";

    // rfind with position 0 matches at the very start only, so this heading must be the first
    // output.
    EXPECT_EQ(r.out.rfind("Dry run of job " + id + " Docs: nothing is written\n", 0), 0u) << r.out;
    for (const std::string& line : c.lines) ExpectLines(r.out, {fill(line)});
    for (const std::string& line : c.absent) {
      if (stamps) {
        EXPECT_EQ(r.out.find(fill(line)), std::string::npos) << r.out;
      }
    }
    const std::string last = id + "\tDocs\tSuccess\n";
    // Guards the subtraction below: with shorter output it would wrap around and substr would
    // throw.
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
  }
}

TEST(CliDryRun, ASynchronizeShowsWhatItWouldCopyAndDeleteAndWritesNothing) {
  CliHome h;
  const std::string first = h / "first", second = h / "second";
  MakeTree(first, {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
  const std::string id = h.New("sync Mirror --first " + ShellQuote(first) + " --second " + ShellQuote(second) +
                               " --delete-orphans");
  ASSERT_EQ(h.Cli("run " + id).status, 0);
  // Grows from 4 to 16 bytes, so the two copies differ in size even if their times should match.
  // Together with the next two lines this gives one changed file, one new file in a new folder,
  // and one file found in the second folder alone.
  WriteFile(first + "/sub/b.txt", "beta, longer now");
  WriteFile(first + "/new/c.txt", "gamma");
  WriteFile(second + "/extra.txt", "only here");

  const Untouched untouched({h.Home(), first, second});
  Result r = h.Cli("run -n " + id);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  untouched.Check();
  ExpectLines(r.out, {"Copy " + first + "/sub/b.txt => " + second + "/sub/b.txt", "Create folder : " + second + "/new",
                      "Copy " + first + "/new/c.txt => " + second + "/new/c.txt", "Delete " + second + "/extra.txt",
                      id + "\tMirror\tSuccess"});
  // The arrow matters: "extra.txt" in the expected Delete line also ends in "a.txt".
  EXPECT_EQ(r.out.find("a.txt =>"), std::string::npos) << "an unchanged file is planned: " << r.out;
}

TEST(CliDryRun, ARestoreShowsWhereEachFileWouldComeFromAndWritesNothing) {
  CliHome h;
  const std::string src = h / "src", dest = h / "dest", target = h / "restored";
  MakeTree(src, {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
  const std::string backup = h.New("backup Docs --source " + ShellQuote(src) + " --dest " + ShellQuote(dest));
  ASSERT_EQ(h.Cli("run " + backup).status, 0);
  const std::string id = h.New("restore Back --index " + ShellQuote(dest + "/Docs.oix") + " --restore-to " +
                               ShellQuote(target) + " overwrite=no");
  // With a.txt already present and sub/b.txt not, one plan shows both outcomes, Keep and Restore.
  MakeTree(target, {{"a.txt", "kept, the job does not overwrite"}});

  const Untouched untouched({h.Home(), dest, target});
  Result r = h.Cli("run --dry-run " + id);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  untouched.Check();
  ExpectLines(r.out, {"Keep " + target + "/a.txt (it exists and the job does not overwrite)",
                      "Restore " + target + "/sub/b.txt <= " + dest + "/Docs.zip : src/sub/b.txt",
                      id + "\tBack\tSuccess"});

  // The archive is looked into: an entry it lacks fails the plan, as it would fail the restore.
  std::string output;
  // Mode 'w' replaces the archive with one that holds src/a.txt alone, while Docs.oix stays as the
  // backup wrote it and still leads the plan to src/sub/b.txt.
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'w'); "
                       "z.writestr('src/a.txt', 'alpha')\" " + ShellQuote(dest + "/Docs.zip"), &output),
            0)
      << output;
  // A new picture is needed because the test has just rewritten Docs.zip, which the first one
  // would report as a change.
  const Untouched withOneEntry({h.Home(), dest, target});
  r = h.Cli("run --dry-run " + id);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("** Cannot restore " + target + "/sub/b.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("holds no entry src/sub/b.txt"), std::string::npos) << r.out;
  withOneEntry.Check();

  // Without its archive the plan says so, and fails as the restore would.
  std::remove((dest + "/Docs.zip").c_str());
  const Untouched withoutArchive({h.Home(), dest, target});
  r = h.Cli("run --dry-run " + id);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("** Cannot restore " + target + "/sub/b.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(id + "\tBack\tFailed\n"), std::string::npos) << r.out;
  withoutArchive.Check();
}

TEST(CliDryRun, ProblemsAreShownAndFailThePlan) {
  CliHome h;
  // A source that is gone: the run's failure line, and no backup.
  MakeTree(h / "missing", {{"a.txt", "alpha"}});
  const std::string id = h.New("backup Docs --source " + ShellQuote(h / "missing") + " --dest " + ShellQuote(h / "dest"));
  std::filesystem::remove_all(h / "missing");
  Result r = h.Cli("run --dry-run " + id);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n** Error: Cannot access folder : " + h / "missing"), std::string::npos) << r.out;
  // A backup in this mode names its archive in a "Backup File" line, so its absence shows that the
  // plan stopped before the layout.
  EXPECT_EQ(r.out.find("Backup File"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(id + "\tDocs\tFailed\n"), std::string::npos) << r.out;

  r = h.Cli("run --dry-run 7");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrana-cli: no job with id 7\n");
  // Leaving out the id gives status 2, apart from the 1 of a plan or lookup that failed.
  EXPECT_EQ(h.Cli("run --dry-run").status, 2);
  // Comes last because the database is gone from this home afterwards. Job 1 then fails with the
  // database message, not with "no job with id".
  std::remove((h.Home() + "/Data/00000000.dbo").c_str());
  r = h.Cli("run --dry-run 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Problem opening Database. Please check your Data folder\n");
}
