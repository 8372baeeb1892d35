// The main window opens and saves a job's extras with its records: what the editor changed is
// written over the file as it is then, unknown keys and keys written meanwhile stay, and a damaged
// file is reported and left alone unless its options are changed.
#include <QStandardPaths>
#include <QtTest>

#include "support/test_tree.h"
#include "window_fixture.h"

using windowtest::WindowFixture;

namespace {

using Values = std::map<std::string, std::string>;

void WriteExtras(WindowFixture& f, uint32_t id, const Values& values) {
  JobExtras extras;
  for (const auto& [key, value] : values)
    if (!extras.SetString(key, value)) qFatal("bad extras %s", key.c_str());
  if (!SaveJobExtras(f.window->Core().DatabaseLock(), id, extras)) qFatal("extras not saved");
}

Values ReadExtras(uint32_t id) {
  JobExtras extras;
  std::string problem;
  const JobExtrasLoad load = LoadJobExtras(id, extras, problem);
  if (load != JobExtrasLoad::Loaded && load != JobExtrasLoad::Missing) return {{"problem", problem}};
  return extras.Values();
}

}  // namespace

class WindowExtrasTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void AnEditedJobKeepsItsUnknownKeysAndGetsTheChosenOnes() {
    WindowFixture f;
    QVERIFY(f.Start());
    const uint32_t id = f.AddBackup("Docs");
    WriteExtras(f, id, {{"verify.enabled", "true"}, {"x.future", "kept as it was"}, {"disk.check", "true"}});
    f.hooks.edit = [](JobSettingsList& settings, FileItemList&) { SetFieldText(settings.front()->szName, "Docs 2"); };
    Values shown;
    f.hooks.editExtras = [&](JobExtras& extras) {
      shown = extras.Values();
      extras.SetBool("verify.enabled", false);
      extras.SetInteger("retention.keep", 3);
      // A run remembers the disk while the editor is open.
      WriteExtras(f, id, {{"verify.enabled", "true"}, {"x.future", "kept as it was"}, {"disk.check", "true"},
                          {"disk.identity", "uuid=abc;fsid=0000000000000001;type=ext4;mount=/media/b"}});
    };
    f.Select({id});
    f.Command("actionProperties").trigger();
    QTRY_COMPARE(f.Column(COL_NAME), QStringList{"Docs 2"});
    QTRY_VERIFY(!f.window->Core().StoreBusy());
    QVERIFY(f.hooks.extrasGiven);
    QCOMPARE(shown, (Values{{"disk.check", "true"}, {"verify.enabled", "true"}, {"x.future", "kept as it was"}}));
    QCOMPARE(ReadExtras(id), (Values{{"disk.check", "true"},
                                     {"disk.identity", "uuid=abc;fsid=0000000000000001;type=ext4;mount=/media/b"},
                                     {"retention.keep", "3"},
                                     {"verify.enabled", "false"},
                                     {"x.future", "kept as it was"}}));
    QVERIFY(f.prompter.texts.isEmpty());
  }

  void ADamagedFileIsReportedAndReplacedOnlyWhenItsOptionsChange() {
    WindowFixture f;
    QVERIFY(f.Start());
    const uint32_t id = f.AddBackup("Docs");
    const std::string path = f.home.data() + JobFileName(id, ".dbx");
    const std::string damaged = "# Ostrana job settings\nversion = 1\nthis is no setting\n";
    testsupport::WriteFile(path, damaged);
    f.hooks.edit = [](JobSettingsList& settings, FileItemList&) { settings.front()->nCompressionLevel = 2; };
    f.Select({id});
    f.Command("actionProperties").trigger();
    QTRY_COMPARE(f.hooks.calls.count(QStringLiteral("edit job")), 1);
    QTRY_VERIFY(!f.window->Core().StoreBusy());
    QVERIFY(f.hooks.extrasGiven);
    QCOMPARE(f.prompter.texts.size(), 1);
    QVERIFY2(f.prompter.texts.front().contains(QString::fromStdString(path)), qPrintable(f.prompter.texts.front()));
    QCOMPARE(testsupport::ReadFile(path), damaged);

    f.hooks.editExtras = [](JobExtras& extras) { extras.SetBool("verify.enabled", true); };
    f.Command("actionProperties").trigger();
    QTRY_COMPARE(f.hooks.calls.count(QStringLiteral("edit job")), 2);
    QTRY_VERIFY(!f.window->Core().StoreBusy());
    QTRY_COMPARE(ReadExtras(id), (Values{{"verify.enabled", "true"}}));
  }

  // Forgetting the disk (or any change) of a running job is refused with the save of its records.
  void AChangeToARunningJobIsRefusedWithItsRecords() {
    WindowFixture f;
    QVERIFY(f.Start());
    const uint32_t id = f.AddBackup("Held");
    // (The check is off here: the made-up disk would stop the run before it reads a file.)
    const Values remembered{{"disk.check", "false"},
                            {"disk.identity", "uuid=abc;fsid=0000000000000001;type=ext4;mount=/media/b"}};
    WriteExtras(f, id, remembered);
    f.files.Gate(f.Source("Held"));
    f.Select({id});
    f.Command("actionRun").trigger();
    QTRY_COMPARE(f.files.Reached(), 1);
    f.hooks.edit = [](JobSettingsList&, FileItemList&) {};
    f.hooks.editExtras = [](JobExtras& extras) { extras.Remove("disk.identity"); };
    f.Command("actionProperties").trigger();
    QTRY_COMPARE(f.hooks.calls.count(QStringLiteral("edit job")), 1);
    QTRY_VERIFY(!f.prompter.texts.isEmpty());
    QTRY_VERIFY(!f.window->Core().StoreBusy());
    QCOMPARE(ReadExtras(id), remembered);
    f.files.OpenAll();
  }

  // A new job's editor shows the defaults it starts with; what the user chose there is kept with them.
  void ANewJobGetsTheDefaultsAndTheChosenOptions() {
    WindowFixture f;
    f.hooks.acceptNewJob = true;
    f.hooks.edit = [&](JobSettingsList& settings, FileItemList& items) {
      SetFieldText(settings.front()->szFirstFolder, f.work / "dest");
      items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, f.work / "docs/"}));
    };
    Values shown;
    f.hooks.editExtras = [&](JobExtras& extras) {
      shown = extras.Values();
      extras.SetInteger("retention.keep", 5);
    };
    QVERIFY(f.Start());
    QTRY_COMPARE(f.Column(COL_NAME), QStringList{"New Job 1"});
    QTRY_VERIFY(!f.window->Core().StoreBusy());
    QCOMPARE(shown, (Values{{"verify.enabled", "true"}}));
    QTRY_VERIFY(ReadExtras(1).count("retention.keep"));
    Values saved = ReadExtras(1);
    saved.erase("disk.check");  // on where the temporary folder lies off the root file system
    QCOMPARE(saved, (Values{{"retention.keep", "5"}, {"verify.enabled", "true"}}));
  }
};

QTEST_MAIN(WindowExtrasTest)
#include "window_extras_test.moc"
