// The trust options of ostrana-cli new and set (--verify, --encryption, --disk-check,
// --forget-disk, --keep ...): what they write into a job's extras, what show gives back, and
// every refusal leaving the Data folder as it was.
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/run/destination_identity.h"
#include "store/job_extras.h"
#include "store/record_file.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::MakeTree;
using testsupport::ReadFile;
using testsupport::ReadTree;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::Tree;

namespace {

// Runs the built ostrana-cli through the shell and compares exit status, printed text and stored
// job extras with exact expectations. Each test builds its own TrustHome, whose constructor makes
// the source folders and initialises a home, so tests share no state. Jobs are created with New,
// altered with Set, and then read two ways: Extras parses the file on disk, while Shown picks
// lines out of what show prints. The refusal test goes through Cli directly and compares a
// snapshot of the Data folder taken before the bad commands with one taken after each of them.
const std::string kCli = OSTRANA_BIN_DIR "/ostrana-cli";
using Values = std::map<std::string, std::string>;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// The order of the members matters: `home` is built from `dir`, and the constructor already calls
// Cli, which uses both. The temporary folder lives as long as this object, so ids and paths from
// one TrustHome mean nothing to another.
struct TrustHome {
  TempDir dir;
  std::string home = dir / "home";

  TrustHome() {
    MakeTree(dir / "runtime", {{".keep", ""}});
    MakeTree(dir / "src", {{"a.txt", "alpha\n"}});
    MakeTree(dir / "one", {{"b.txt", "bravo\n"}});
    // EXPECT and not ASSERT, because ASSERT returns from the function and a constructor does not
    // allow that. A failed init is therefore recorded while the test goes on.
    EXPECT_EQ(Cli("init").status, 0);
  }
  // Runs inside `dir`, so that relative folders such as `--source src` resolve there. OSTRANA_HOME
  // is removed from the environment, leaving --home as the one setting of the home folder.
  // `arguments` goes into the shell line as it is, so a caller must quote any value that holds
  // spaces or shell characters. Error text goes through a file because it is checked apart from
  // standard output.
  Result Cli(const std::string& arguments) const {
    const std::string errFile = dir / "stderr.txt";
    const std::string line = "cd " + ShellQuote(dir.path()) + " && env -u OSTRANA_HOME XDG_RUNTIME_DIR=" +
                             ShellQuote(dir / "runtime") + " " + ShellQuote(kCli) + " --home " + ShellQuote(home) +
                             " " + arguments + " 2>" + ShellQuote(errFile);
    Result result;
    result.status = RunCommand(line, &result.out);
    result.err = Exists(errFile) ? ReadFile(errFile) : "";
    return result;
  }
  // Takes the new job's id from the start of standard output; strtoul stops at the first character
  // that is not a digit. Output without a leading number gives 0, and the test goes on after the
  // recorded failure.
  uint32_t New(const std::string& arguments) const {
    const Result r = Cli(arguments);
    EXPECT_EQ(r.status, 0) << arguments << "\n" << r.err;
    return static_cast<uint32_t>(std::strtoul(r.out.c_str(), nullptr, 10));
  }
  void Set(uint32_t id, const std::string& arguments) const {
    const Result r = Cli("set " + std::to_string(id) + " " + arguments);
    EXPECT_EQ(r.status, 0) << arguments << "\n" << r.err;
  }
  // The lines of show for `id` whose names are in `names`.
  Values Shown(uint32_t id, std::initializer_list<const char*> names) const {
    const Result r = Cli("show " + std::to_string(id));
    EXPECT_EQ(r.status, 0) << r.err;
    Values shown;
    size_t at = 0;
    while (at < r.out.size()) {
      // For a last line without a line end, `end` is npos; the huge length is cut to the rest of
      // the text, and the next step sets `at` to the end, which stops the loop.
      const size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end - at);
      at = end == std::string::npos ? r.out.size() : end + 1;
      const size_t colon = line.find(':');
      for (const char* name : names) {
        // Compares the whole text before the first colon, so "keep" does not also pick up
        // "keep-days", nor "disk" the "disk-check" line. Padding after the colon is skipped:
        // "keep:   5" gives "5". A name that show does not print stays out of the map, so a
        // comparison with the expected map also catches missing lines.
        if (line.substr(0, colon) == name) shown[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
    }
    return shown;
  }
  // Reads the job's .dbx file itself and not the program's output, so a mistake in show cannot
  // hide one in what was stored. Tests compare the whole map, which makes an unexpected extra key
  // fail as well.
  Values Extras(uint32_t id) const {
    JobExtras extras;
    std::string problem;
    EXPECT_TRUE(JobExtras::Parse(ReadFile(home + "/Data/" + JobFileName(id, ".dbx")), extras, problem)) << problem;
    return extras.Values();
  }
  Tree Data() const {
    Tree tree = ReadTree(home + "/Data");
    // Lock files are left out, so that one coming or going during a command does not count as a
    // change to the data.
    std::erase_if(tree, [](const auto& file) { return file.first.find(".lock") != std::string::npos; });
    return tree;
  }
};

// Uses the engine's own formatter, so the tests store text in the form the program writes and need
// no copy of that format.
std::string Identity(const char* uuid, const char* mount) {
  FileSystemIdentity identity;
  identity.uuid = uuid;
  identity.fsid = 7;
  identity.mountPoint = mount;
  identity.type = "ext4";
  return FormatDestinationIdentity(identity);
}

TEST(CliTrust, NewTakesTheOptionsOverTheDefaultsAndShowNamesThem) {
  TrustHome h;
  const uint32_t id = h.New(
      "new backup Docs --source src --dest out --stamp yyyy_mm_dd --no-verify --encryption traditional"
      " --disk-check --keep 5 --keep-days 30 --keep-minimum 2");
  EXPECT_EQ(h.Extras(id), (Values{{"disk.check", "true"},
                                  {"retention.days", "30"},
                                  {"retention.keep", "5"},
                                  {"retention.minimum", "2"},
                                  {"verify.enabled", "false"},
                                  {"zip.encryption", "traditional"}}));
  // The disk check is on, yet no disk is remembered: the extras above hold no identity, as the job
  // has only been created.
  EXPECT_EQ(h.Shown(id, {"verify", "encryption", "disk-check", "disk", "keep", "keep-days", "keep-minimum"}),
            (Values{{"verify", "no"},
                    {"encryption", "traditional"},
                    {"disk-check", "yes"},
                    {"disk", "none remembered"},
                    {"keep", "5"},
                    {"keep-days", "30"},
                    {"keep-minimum", "2"}}));

  // Without the options a new backup has the defaults of every new job.
  const uint32_t plain = h.New("new backup Plain --source src --dest out2");
  EXPECT_EQ(h.Extras(plain).at("verify.enabled"), "true");
  EXPECT_EQ(h.Shown(plain, {"verify", "keep"}), (Values{{"verify", "yes"}, {"keep", "none"}}));
}

TEST(CliTrust, SetChangesOnlyWhatIsGivenAndForgetsTheRememberedDisks) {
  TrustHome h;
  const uint32_t backup = h.New("new backup Docs --source src --dest out --stamp yyyy_mm_dd --keep 4 --keep-days 9");
  // The `extras.` prefix writes a key straight into the extras. This plants a disk identity
  // without a run, and a key, x.future, that must survive the later changes. The identity is
  // quoted because it passes through the shell.
  h.Set(backup, "--disk-check extras.x.future=kept " + ShellQuote("extras.disk.identity=" + Identity("u-1", "/media/b")));
  EXPECT_EQ(h.Shown(backup, {"disk"}), (Values{{"disk", "UUID u-1 (ext4 at /media/b)"}}));
  h.Set(backup, "--forget-disk --keep-days none --encryption aes256");
  // Forgetting the disk and `--keep-days none` remove their keys and do not store an empty value
  // or "none". The keys not named in the command, among them retention.keep, stay as they were.
  EXPECT_EQ(h.Extras(backup), (Values{{"disk.check", "true"},
                                      {"retention.keep", "4"},
                                      {"verify.enabled", "true"},
                                      {"x.future", "kept"},
                                      {"zip.encryption", "aes256"}}));
  EXPECT_EQ(h.Shown(backup, {"disk", "keep-days"}), (Values{{"disk", "none remembered"}, {"keep-days", "none"}}));
  h.Set(backup, "--keep none --no-disk-check --no-verify");
  // The two kinds of off differ: `--keep none` drops its key, while --no-disk-check and
  // --no-verify store "false".
  EXPECT_EQ(h.Extras(backup),
            (Values{{"disk.check", "false"}, {"verify.enabled", "false"}, {"x.future", "kept"}, {"zip.encryption", "aes256"}}));

  // A synchronize remembers both of its folders' disks, and forgets both.
  const uint32_t sync = h.New("new sync Mirror --first one --second two --disk-check");
  // The second folder's disk is kept under the plain key disk.identity, the first folder's under
  // disk.identity.first.
  h.Set(sync, ShellQuote("extras.disk.identity=" + Identity("u-2", "/media/second")) + " " +
                  ShellQuote("extras.disk.identity.first=" + Identity("u-3", "/media/first")));
  // "verify" is asked for but missing from the expected map, which checks that show prints no such
  // line for a sync job.
  EXPECT_EQ(h.Shown(sync, {"disk-check", "first-disk", "second-disk", "verify"}),
            (Values{{"disk-check", "yes"},
                    {"first-disk", "UUID u-3 (ext4 at /media/first)"},
                    {"second-disk", "UUID u-2 (ext4 at /media/second)"}}));
  h.Set(sync, "--forget-disk");
  EXPECT_EQ(h.Extras(sync), (Values{{"disk.check", "true"}}));
}

TEST(CliTrust, BadValuesAreRefusedAndNothingIsWritten) {
  TrustHome h;
  // Four jobs that differ in what the retention rules look at: no time stamp, a time stamp, a
  // stamp with the incremental type, and a sync job. They must exist before the snapshot below, or
  // creating them would count as a change.
  const std::string plain = std::to_string(h.New("new backup Plain --source src --dest out"));
  const std::string stamped = std::to_string(h.New("new backup Stamped --source src --dest out2 --stamp yyyy_mm"));
  const std::string incremental =
      std::to_string(h.New("new backup Inc --source src --dest out3 --stamp yyyy_mm --type incremental"));
  const std::string sync = std::to_string(h.New("new sync Mirror --first one --second two"));
  struct Case {
    std::string arguments;
    int status;
    std::string message;
  };
  // Status 2 is for a command line that is itself malformed, such as a missing value or two
  // opposite options; status 1 is for a well-formed request that the job's rules refuse. The
  // `--keep 3 stamp=none` case shows that the rule is applied to the job as the whole command
  // would leave it, not to the stamp it has now.
  const Case cases[] = {
      {"set " + plain + " --encryption blowfish", 1, "encryption: must be one of aes256, traditional"},
      {"set " + stamped + " --keep 0", 1, "keep: must be a whole number from 1 to 999999, or none"},
      {"set " + stamped + " --keep 5x", 1, "keep: must be a whole number from 1 to 999999, or none"},
      {"set " + stamped + " --keep 5 --keep-days 0", 1, "keep-days: must be a whole number from 1 to 999999, or none"},
      {"set " + stamped + " --keep 5 --keep-minimum -1", 1, "keep-minimum: must be a whole number from 0 to 999999"},
      {"set " + stamped + " --keep-days 3", 1, "keep-days: goes with --keep N"},
      {"set " + plain + " --keep 3", 1, "keep: needs a time stamp in the backup's names (--stamp)"},
      {"set " + stamped + " --keep 3 stamp=none", 1, "keep: needs a time stamp in the backup's names (--stamp)"},
      {"set " + incremental + " --keep 3", 1, "keep: an incremental backup holds only what changed"},
      {"set " + sync + " --verify", 1, "verify: is not a setting of sync jobs"},
      {"set " + sync + " --keep 3", 1, "keep: is not a setting of sync jobs"},
      {"set " + sync + " --encryption aes256", 1, "encryption: is not a setting of sync jobs"},
      {"new backup X --source src --dest out4 --forget-disk", 1, "forget-disk: a new job has no disk to forget"},
      {"set " + plain + " --verify --no-verify", 2, "give --no-verify or --verify, not both"},
      {"set " + plain + " --keep", 2, "--keep needs a value"},
      {"set " + plain + " --encryption", 2, "--encryption needs a value"},
  };
  const Tree before = h.Data();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = h.Cli(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Compared with the one snapshot from before the loop, so a stray write by a refused command
    // shows up under that command's trace.
    EXPECT_EQ(h.Data(), before);
  }
}

TEST(CliTrust, TheHelpOfNewAndSetNamesTheOptions) {
  TrustHome h;
  for (const char* command : {"new", "set", "show"}) {
    SCOPED_TRACE(command);
    const Result r = h.Cli(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"--verify", "--encryption aes256|traditional", "--disk-check", "--forget-disk",
                               "--keep N", "--keep-days", "--keep-minimum"})
      EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
