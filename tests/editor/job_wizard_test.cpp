// The whole editor through its real widgets: a job made with "New Job" and its wizard, saved
// through the core as the main window saves it, read back from its files, and run by the built
// ostrana-cli; a stored job opened as a property sheet, changed and saved again. The runs are
// checked on real files: archives read back by unzip, copies, restored and synchronized trees.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/core.h"
#include "app/support/recording_prompter.h"
#include "editor/job_sheet.h"
#include "editor/new_job_dialog.h"
#include "schedule/next_run.h"
#include "store/job_extras.h"
#include "store/job_extras_defaults.h"
#include "store/new_job.h"
#include "store/record_file.h"
#include "support/program_folder.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::MakeTree;
using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::ReadTree;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::Tree;

namespace {

const std::string kCli = OSTRANA_BIN_DIR "/ostrana-cli";
// The time every job of these tests is made at.
const LocalDateTime kCreated{2026, 12, 19, 9, 30, 15};

QString Q(const std::string& text) { return QString::fromStdString(text); }

template <typename Widget>
Widget* Find(QWidget* in, const char* name) {
  auto* widget = in->findChild<Widget*>(QString::fromLatin1(name));
  if (!widget) qWarning("no widget %s", name);
  return widget;
}

// Types into an edit as a user does: what was there goes first.
void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// Clicks a radio button or check box on its mark, as a user does: past its text it takes no click.
void Tick(QAbstractButton* button) {
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Right-clicks row `row` of a list and picks the entry named `entry` of the menu that opens.
bool PickFromRowMenu(QTreeWidget* list, int row, const char* entry) {
  bool picked = false;
  // The menu may take a moment to be mapped on a real display: look until it is there.
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, list, [&] {
    QMenu* menu = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && widget->objectName() == QLatin1String("itemMenu")) menu = qobject_cast<QMenu*>(widget);
    if (!menu) return;
    poll.stop();
    if (auto* action = menu->findChild<QAction*>(QString::fromLatin1(entry))) {
      action->trigger();
      picked = true;
    }
    menu->close();
  });
  poll.start();
  const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &click);
  return picked;
}

// Answers the next modal dialog named `name` with `answer` once it is up (it runs its own loop).
void WhenDialogOpens(const char* name, std::function<void(QDialog&)> answer) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, name, answer = std::move(answer)] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (!dialog || !dialog->isVisible() || dialog->objectName() != QLatin1String(name)) continue;
      poll->stop();
      poll->deleteLater();
      answer(*dialog);
      return;
    }
  });
  poll->start();
}

std::string FileBytes(const std::string& path) { return Exists(path) ? ReadFile(path) : std::string("<missing>"); }

// A program folder with a fresh database and the core over it, opened and loaded as the desktop
// program does; the core goes (and with it the single-instance lock) before ostrana-cli runs.
struct Program {
  ProgramFolder home;
  TempDir work;
  std::string runtime = work / "runtime";
  std::unique_ptr<CCore> core;

  Program() {
    std::string error;
    if (!CreateFreshDatabase(home.path(), error)) qWarning("%s", error.c_str());
    MakeTree(runtime, {{".keep", ""}});
  }
  CCore& Core() {
    if (!core) {
      core = std::make_unique<CCore>([](const JobNotice&, bool) {});
      if (core->Open() != StartupCheck::Ready || !core->Load()) qWarning("the core did not open");
    }
    return *core;
  }
  void CloseCore() {
    if (core) core->Shutdown();
    core.reset();
  }
  // Stores the edited job as the main window does after Finish (nJobId 0) or OK.
  uint32_t Save(JobSettingsList& settings, FileItemList& items) {
    const DateTimeStamp nextRun = ComputeNextRun(*settings.front(), DefaultServices().Now());
    if (settings.front()->nJobId != 0) {
      const uint32_t id = settings.front()->nJobId;
      return Core().SaveExistingJob(id, settings, items, nextRun) == SaveJobResult::Saved ? id : 0;
    }
    JobExtras extras;
    ApplyNewJobDefaults(extras, *settings.front());
    JobListRecord* added = Core().SaveNewJob(settings, items, nextRun);
    if (!added) return 0;
    SaveJobExtras(Core().DatabaseLock(), added->nJobId, extras);
    return added->nJobId;
  }
  // `ostrana-cli run id` on this program folder; its exit status, its output in `output`.
  int Run(uint32_t id, std::string* output = nullptr) {
    CloseCore();
    const std::string line = "env -u OSTRANA_HOME XDG_RUNTIME_DIR=" + ShellQuote(runtime) + " " + ShellQuote(kCli) +
                             " --home " + ShellQuote(home.path()) + " run " + std::to_string(id) + " 2>&1";
    return RunCommand(line, output);
  }
  std::string Data(uint32_t id, const char* extension) const { return home.data() + JobFileName(id, extension); }
};

// One run of the editor for a new job: the "New Job" dialog, then the wizard over the records it
// made, page by page, each page filled by `fill` (called with the page's caption).
class WizardRun {
 public:
  RecordingPrompter prompter;
  JobSettingsList settings;
  FileItemList items;
  QStringList captions;  // the pages, as the wizard showed them

  // The dialog, answered with `name` and `type` through its widgets. False when it was not accepted.
  bool NewJob(const QString& name, int type) {
    CNewJobDlg dialog(QStringLiteral("New Job 1"), JOB_BACKUP, {});
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) qWarning("the dialog was not shown");
    Type(Find<QLineEdit>(&dialog, "jobName"), name);
    const char* buttons[] = {"backupJob", "restoreJob", "synchronizeJob"};
    Tick(Find<QRadioButton>(&dialog, buttons[type]));
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    if (dialog.result() != QDialog::Accepted) return false;
    settings.clear();
    items.clear();
    settings.push_back(NewJobSettings(dialog.Name().toStdString(), dialog.JobType(), DateTimeStamp::FromParts(kCreated)));
    return true;
  }

  // Next on every page but the last, Finish there. False when a page refused or Finish did not end it.
  // `shoot`, when given, sees the sheet on each page once it was filled.
  bool Walk(const OptionsRecord& options, const std::function<void(const QString& caption, QWidget* page)>& fill,
            const std::function<void(int page, CJobSheet& sheet)>& shoot = {}) {
    JobEditing editing{*settings.front(), items, options, prompter};
    CJobSheet sheet(editing);
    sheet.show();
    if (!QTest::qWaitForWindowExposed(&sheet)) qWarning("the sheet was not shown");
    for (int page = 0; page < sheet.PageCount(); ++page) {
      if (sheet.CurrentPage() != page) {
        qWarning("the wizard is on page %d, not %d: %s", sheet.CurrentPage(), page, qPrintable(prompter.texts.join(QLatin1Char('|'))));
        return false;
      }
      QCoreApplication::sendPostedEvents();  // the page laid out, as a user sees it
      const QString caption = sheet.Page(page)->Caption();
      captions << caption;
      if (fill) fill(caption, sheet.Page(page));
      if (shoot) shoot(page, sheet);
      const bool last = page == sheet.PageCount() - 1;
      if (last != sheet.FinishButton()->isVisible()) {
        qWarning("Finish is %s on page %d", last ? "hidden" : "shown", page);
        return false;
      }
      QTest::mouseClick(last ? sheet.FinishButton() : sheet.NextButton(), Qt::LeftButton);
    }
    return sheet.result() == QDialog::Accepted && prompter.texts.isEmpty();
  }
};

// What the stored record must hold: the new job's defaults with the entered fields over them.
std::unique_ptr<JobSettingsRecord> Expected(uint32_t id, const char* name, int type) {
  auto expected = NewJobSettings(name, type, DateTimeStamp::FromParts(kCreated));
  expected->nJobId = id;
  return expected;
}

// Compares two records field by field, naming the first field that differs, then whole.
void CompareRecords(const JobSettingsRecord& stored, const JobSettingsRecord& expected) {
  QCOMPARE(stored.nJobId, expected.nJobId);
  QCOMPARE(stored.nJobType, expected.nJobType);
  QCOMPARE(stored.nBackupType, expected.nBackupType);
  QCOMPARE(stored.dwOptions, expected.dwOptions);
  QCOMPARE(stored.nTimeStampFormat, expected.nTimeStampFormat);
  QCOMPARE(stored.nMode, expected.nMode);
  QCOMPARE(stored.nCompressionLevel, expected.nCompressionLevel);
  QCOMPARE(stored.bUseSchedule, expected.bUseSchedule);
  QCOMPARE(stored.nScheduleKind, expected.nScheduleKind);
  QCOMPARE(stored.nIntervalDays, expected.nIntervalDays);
  QCOMPARE(stored.nIntervalHours, expected.nIntervalHours);
  QCOMPARE(stored.nIntervalMinutes, expected.nIntervalMinutes);
  QCOMPARE(stored.dwDayMask, expected.dwDayMask);
  QCOMPARE(double(stored.dtScheduleStart.dtDate), double(expected.dtScheduleStart.dtDate));
  QCOMPARE(stored.dwActions, expected.dwActions);
  QCOMPARE(FieldText(stored.szName), FieldText(expected.szName));
  QCOMPARE(FieldText(stored.szFirstFolder), FieldText(expected.szFirstFolder));
  QCOMPARE(FieldText(stored.szSecondFolder), FieldText(expected.szSecondFolder));
  QCOMPARE(FieldText(stored.szFileName), FieldText(expected.szFileName));
  QCOMPARE(FieldText(stored.szProgramBefore), FieldText(expected.szProgramBefore));
  QCOMPARE(FieldText(stored.szProgramAfter), FieldText(expected.szProgramAfter));
  QCOMPARE(stored.nLastPage, expected.nLastPage);
  QVERIFY(std::memcmp(&stored, &expected, sizeof stored) == 0);
}

struct ItemText {
  uint32_t flags;
  std::string path;
  bool operator==(const ItemText&) const = default;
};
std::vector<ItemText> ItemTexts(const FileItemList& items) {
  std::vector<ItemText> texts;
  for (const auto& item : items) texts.push_back({item->dwFlags, item->strPath});
  return texts;
}

// The records of job `id` as they lie in its files.
std::unique_ptr<JobSettingsRecord> StoredSettings(uint32_t id) {
  JobSettingsList list;
  if (!LoadJobSettings(list, id) || list.empty()) return nullptr;
  return std::move(list.front());
}
FileItemList StoredItems(uint32_t id) {
  FileItemList items;
  LoadFileItems(items, id);
  return items;
}

// The names in a ZIP archive, as unzip lists them, one a line.
std::string ZipNames(const std::string& archive) {
  std::string out;
  RunCommand("unzip -Z1 " + ShellQuote(archive) + " | LC_ALL=C sort", &out);
  return out;
}

const Tree kDocs = {{"a.txt", "alpha\n"}, {"notes/b.txt", "bravo bravo\n"}, {"notes/deep/c.md", "charlie"},
                    {"scratch.tmp", "left out"}};

}  // namespace

class JobWizardTest : public QObject {
  Q_OBJECT

  // The backup wizard of the given compression mode over `source` into `destination`, saved; the
  // stored records checked against what was entered. Returns the job's id (0 on a failure).
  uint32_t MakeBackupJob(Program& program, const std::string& source, const std::string& destination, int mode,
                         const std::string& marker, const std::function<void(int, CJobSheet&)>& shoot = {}) {
    const char* modes[] = {"noCompression", "singleFile", "multipleFiles"};
    WizardRun wizard;
    if (!wizard.NewJob(QStringLiteral("Nightly Docs"), JOB_BACKUP)) return 0;
    const bool walked = wizard.Walk(program.Core().Options(), [&](const QString& caption, QWidget* page) {
      if (caption == QLatin1String("File List")) {
        Type(Find<QLineEdit>(page, "template"), Q(source + "/"));
        QTest::mouseClick(Find<QPushButton>(page, "includeItems"), Qt::LeftButton);
        // A folder typed in comes without its sub-folders: the row's menu adds them.
        QVERIFY(PickFromRowMenu(Find<QTreeWidget>(page, "items"), 0, "toggleSubfolders"));
        Type(Find<QLineEdit>(page, "template"), Q(source + "/*.tmp"));
        QTest::mouseClick(Find<QPushButton>(page, "excludeItems"), Qt::LeftButton);
      } else if (caption == QLatin1String("Location")) {
        Type(Find<QLineEdit>(page, "destinationFolder"), Q(destination));
      } else if (caption == QLatin1String("Settings")) {
        Tick(Find<QRadioButton>(page, "full"));
        Tick(Find<QRadioButton>(page, modes[mode]));
        auto* level = Find<QSlider>(page, "compressionLevel");
        if (level->isEnabled()) {
          level->setFocus();
          QTest::keyClick(level, Qt::Key_Right);  // Normal
        }
        Type(Find<QLineEdit>(page, "title"), QStringLiteral("Docs"));
      } else if (caption == QLatin1String("Schedule")) {
        Find<QGroupBox>(page, "useSchedule")->setChecked(true);
        Tick(Find<QRadioButton>(page, "everyday"));
      } else if (caption == QLatin1String("Run Task")) {
        Find<QGroupBox>(page, "runAfter")->setChecked(true);
        Type(Find<QLineEdit>(page, "runAfterProgram"), Q("/usr/bin/touch " + marker));
        Tick(Find<QCheckBox>(page, "runAfterWait"));
      }
    }, shoot);
    if (!walked) {
      qWarning("the wizard did not finish: %s", qPrintable(wizard.prompter.texts.join(QLatin1Char('|'))));
      return 0;
    }
    if (wizard.captions != QStringList({"Job Name", "File List", "Location", "Settings", "Schedule", "Run Task"}))
      return 0;
    const uint32_t id = program.Save(wizard.settings, wizard.items);
    if (!id) return 0;

    auto expected = Expected(id, "Nightly Docs", JOB_BACKUP);
    expected->nMode = mode;
    expected->nCompressionLevel = mode == 0 ? 0 : 1;
    SetFieldText(expected->szFirstFolder, destination);
    SetFieldText(expected->szFileName, "Docs");
    expected->bUseSchedule = 1;
    expected->nScheduleKind = SCHEDULE_EVERYDAY;
    expected->dwActions = ACT_EMAIL_ON_ERROR | ACT_RUN_AFTER | ACT_WAIT_AFTER;
    SetFieldText(expected->szProgramAfter, "/usr/bin/touch " + marker);
    auto stored = StoredSettings(id);
    if (!stored) return 0;
    CompareRecords(*stored, *expected);
    if (QTest::currentTestFailed()) return 0;
    const std::vector<ItemText> items = {{ITEM_INCLUDE | ITEM_SUBFOLDERS | ITEM_FOLDER, source + "/"}, {ITEM_FILE, source + "/*.tmp"}};
    if (ItemTexts(StoredItems(id)) != items) {
      qWarning("the stored items differ from those entered");
      return 0;
    }
    JobList jobs;
    if (!LoadJobList(jobs) || jobs.size() != 1 || jobs[0]->nJobId != id ||
        FieldText(jobs[0]->szName) != "Nightly Docs" || jobs[0]->nJobType != JOB_BACKUP)
      return 0;
    return id;
  }

 private slots:
  // A backup made in each compression mode, run, and what it wrote read back.
  void ABackupWizardInEachModeMakesAJobThatBacksUpWhatWasChosen() {
    const Tree kept = [] {
      Tree tree = kDocs;
      tree.erase("scratch.tmp");
      return tree;
    }();
    for (int mode = 0; mode < 3; ++mode) {
      qInfo("mode %d", mode);
      Program program;
      const std::string source = program.work / "Docs";
      const std::string destination = program.work / "Backups";
      const std::string marker = program.work / "after-ran";
      MakeTree(source, kDocs);
      MakeTree(destination, {{".keep", ""}});
      const uint32_t id = MakeBackupJob(program, source, destination, mode, marker);
      QVERIFY(id != 0);

      std::string output;
      QCOMPARE(program.Run(id, &output), 0);
      QVERIFY2(Exists(marker), output.c_str());  // the program after the job ran, and was waited for
      QCOMPARE(Exists(destination + "/Docs.oix"), mode != 0);  // a copy has no index
      if (mode == 0) {
        QCOMPARE(ReadTree(destination + "/Docs/Docs"), kept);
      } else if (mode == 1) {
        QCOMPARE(ZipNames(destination + "/Docs.zip"), std::string("Docs/a.txt\nDocs/notes/b.txt\nDocs/notes/deep/c.md\n"));
        const TempDir out;
        QCOMPARE(RunCommand("unzip -q " + ShellQuote(destination + "/Docs.zip") + " -d " + ShellQuote(out.path())), 0);
        QCOMPARE(ReadTree(out / "Docs"), kept);
      } else {
        const std::string folder = destination + "/Docs/Docs/";
        QCOMPARE(ZipNames(folder + "a_txt.zip"), std::string("a.txt\n"));
        QCOMPARE(ZipNames(folder + "notes/deep/c_md.zip"), std::string("c.md\n"));
        std::string content;
        QCOMPARE(RunCommand("unzip -p " + ShellQuote(folder + "notes/b_txt.zip") + " b.txt", &content), 0);
        QCOMPARE(content, std::string("bravo bravo\n"));
        QVERIFY(!Exists(folder + "scratch_tmp.zip"));
      }
    }
  }

  // A restore made from the index file of a real backup brings back the ticked files only, each
  // where the Folders & Files page says.
  void ARestoreWizardRestoresTheTickedFilesOfARealBackup() {
    Program program;
    const std::string source = program.work / "Docs";
    const std::string destination = program.work / "Backups";
    MakeTree(source, kDocs);
    MakeTree(destination, {{".keep", ""}});
    const uint32_t backup = MakeBackupJob(program, source, destination, 1, program.work / "after-ran");
    QVERIFY(backup != 0);
    QCOMPARE(program.Run(backup), 0);
    const std::string index = destination + "/Docs.oix";
    const std::string restored = program.work / "Restored";
    QVERIFY(Exists(index));
    // The files go; the restore brings them back where they were.
    QCOMPARE(RunCommand("rm -rf " + ShellQuote(source)), 0);

    WizardRun wizard;
    QVERIFY(wizard.NewJob(QStringLiteral("Bring back"), JOB_RESTORE));
    int files = 0;
    QVERIFY(wizard.Walk(program.Core().Options(), [&](const QString& caption, QWidget* page) {
      if (caption == QLatin1String("Location")) {
        Type(Find<QLineEdit>(page, "indexFile"), Q(index));
      } else if (caption == QLatin1String("Folders & Files")) {
        auto* tree = Find<QTreeWidget>(page, "restoreTree");
        for (int top = 0; top < tree->topLevelItemCount(); ++top)
          for (int child = 0; child < tree->topLevelItem(top)->childCount(); ++child) {
            QTreeWidgetItem* node = tree->topLevelItem(top)->child(child);
            ++files;
            QCOMPARE(node->checkState(0), Qt::Checked);
            if (node->text(0) == Q(source + "/notes/b.txt")) node->setCheckState(0, Qt::Unchecked);
          }
        // The files stored directly in Docs/ go to another folder, chosen in "Folder & File Path".
        QTreeWidgetItem* docs = tree->topLevelItem(0);
        QCOMPARE(docs->text(0), QStringLiteral("Docs/"));
        tree->setCurrentItem(docs);
        WhenDialogOpens("filePath", [&](QDialog& dialog) {
          Type(Find<QLineEdit>(&dialog, "restoreAs"), Q(restored));
          QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        QTest::mouseClick(Find<QPushButton>(page, "edit"), Qt::LeftButton);
        QCOMPARE(docs->child(0)->text(0), Q(restored + "/a.txt"));
      } else if (caption == QLatin1String("Settings")) {
        QVERIFY(Find<QCheckBox>(page, "overwrite")->isChecked());
        QVERIFY(!Find<QLineEdit>(page, "password")->isEnabled());
      }
    }));
    QCOMPARE(files, 3);
    QCOMPARE(wizard.captions, QStringList({"Job Name", "Location", "Folders & Files", "Settings", "Schedule", "Run Task"}));
    const uint32_t id = program.Save(wizard.settings, wizard.items);
    QVERIFY(id != 0);

    auto expected = Expected(id, "Bring back", JOB_RESTORE);
    expected->nMode = 1;
    expected->dwOptions = JOBOPT_OVERWRITE;
    SetFieldText(expected->szFirstFolder, index);
    auto stored = StoredSettings(id);
    QVERIFY(stored);
    CompareRecords(*stored, *expected);
    const std::vector<ItemText> items = {
        {ITEM_INCLUDE | ITEM_FILE, restored + "/a.txt|Docs/a.txt"},
        {ITEM_FILE, source + "/notes/b.txt|Docs/notes/b.txt"},
        {ITEM_INCLUDE | ITEM_FILE, source + "/notes/deep/c.md|Docs/notes/deep/c.md"}};
    const std::vector<ItemText> storedItems = ItemTexts(StoredItems(id));
    QCOMPARE(storedItems.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      QCOMPARE(storedItems[i].path, items[i].path);
      QCOMPARE(storedItems[i].flags, items[i].flags);
    }

    // As a tab, "Folders & Files" keeps its "&" as text: the blank after it is no Alt shortcut to it.
    {
      JobSettingsList settings;
      QVERIFY(LoadJobSettings(settings, id));
      FileItemList items;
      QVERIFY(LoadFileItems(items, id));
      JobEditing editing{*settings.front(), items, program.Core().Options(), wizard.prompter};
      CJobSheet sheet(editing);
      sheet.show();
      sheet.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&sheet));
      QTest::keyClick(sheet.focusWidget() ? sheet.focusWidget() : &sheet, Qt::Key_Space, Qt::AltModifier);
      QCOMPARE(sheet.CurrentPage(), 0);
    }

    std::string output;
    QCOMPARE(program.Run(id, &output), 0);
    QCOMPARE(ReadTree(source), (Tree{{"notes/deep/c.md", "charlie"}}));
    QCOMPARE(ReadTree(restored), (Tree{{"a.txt", "alpha\n"}}));
  }

  // A synchronize job made through the wizard mirrors its first folder into the second.
  void ASynchronizeWizardMakesAJobThatMirrorsTheFirstFolder() {
    Program program;
    const std::string first = program.work / "Work";
    const std::string second = program.work / "Mirror";
    MakeTree(first, {{"plan.txt", "plan v2"}, {"sub/data.bin", "0123"}});
    MakeTree(second, {{"plan.txt", "plan v1"}, {"orphan.txt", "nobody's"}});
    QCOMPARE(RunCommand("touch -d 2020-01-01 " + ShellQuote(second + "/plan.txt")), 0);  // older than the first's

    WizardRun wizard;
    QVERIFY(wizard.NewJob(QStringLiteral("Mirror work"), JOB_SYNCHRONIZE));
    QVERIFY(wizard.Walk(program.Core().Options(), [&](const QString& caption, QWidget* page) {
      if (caption == QLatin1String("Location")) {
        Type(Find<QLineEdit>(page, "firstFolder"), Q(first));
        Type(Find<QLineEdit>(page, "secondFolder"), Q(second));
      } else if (caption == QLatin1String("Settings")) {
        QVERIFY(Find<QRadioButton>(page, "firstToSecond")->isChecked());
        Tick(Find<QCheckBox>(page, "deleteOrphans"));
      }
    }));
    QCOMPARE(wizard.captions, QStringList({"Job Name", "Location", "Settings", "Schedule", "Run Task"}));
    const uint32_t id = program.Save(wizard.settings, wizard.items);
    QVERIFY(id != 0);

    auto expected = Expected(id, "Mirror work", JOB_SYNCHRONIZE);
    expected->dwOptions = JOBOPT_DELETE_ORPHANS;
    SetFieldText(expected->szFirstFolder, first);
    SetFieldText(expected->szSecondFolder, second);
    auto stored = StoredSettings(id);
    QVERIFY(stored);
    CompareRecords(*stored, *expected);
    QVERIFY(StoredItems(id).empty());

    QCOMPARE(program.Run(id), 0);
    QCOMPARE(ReadTree(second), ReadTree(first));
  }

  // Cancel in the wizard makes no job: nothing reaches the disk.
  void CancellingTheWizardStoresNothing() {
    Program program;
    const std::string list = FileBytes(program.home.data() + "00000000.dbp");
    const std::string options = FileBytes(program.home.data() + "00000000.dbo");
    WizardRun wizard;
    QVERIFY(wizard.NewJob(QStringLiteral("Never"), JOB_SYNCHRONIZE));
    JobEditing editing{*wizard.settings.front(), wizard.items, program.Core().Options(), wizard.prompter};
    CJobSheet sheet(editing);
    sheet.show();
    QTest::mouseClick(sheet.NextButton(), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>(&sheet, "cancel"), Qt::LeftButton);
    QCOMPARE(sheet.result(), int(QDialog::Rejected));
    program.CloseCore();
    QCOMPARE(FileBytes(program.home.data() + "00000000.dbp"), list);
    QCOMPARE(FileBytes(program.home.data() + "00000000.dbo"), options);
  }

  // A stored job opened as a property sheet: OK after a change on one page changes that field
  // only, OK after visiting every page changes nothing, Cancel changes nothing.
  void ThePropertySheetChangesOnlyWhatWasChanged() {
    Program program;
    const std::string source = program.work / "Docs";
    MakeTree(source, kDocs);
    const uint32_t id = MakeBackupJob(program, source, program.work / "Backups", 2, program.work / "after-ran");
    QVERIFY(id != 0);
    program.CloseCore();
    const std::string settingsBefore = FileBytes(program.Data(id, ".dbj"));
    const std::string itemsBefore = FileBytes(program.Data(id, ".dbf"));
    const std::string listBefore = FileBytes(program.home.data() + "00000000.dbp");

    RecordingPrompter prompter;
    // Opens the job as the main window does, lets `act` work on the sheet, and saves on OK.
    const auto edit = [&](const std::function<void(CJobSheet&)>& act) {
      JobSettingsList settings;
      QVERIFY(LoadJobSettings(settings, id));
      FileItemList items;
      QVERIFY(LoadFileItems(items, id));
      prompter.texts.clear();
      JobEditing withPrompter{*settings.front(), items, program.Core().Options(), prompter};
      CJobSheet sheet(withPrompter, program.Core().FindJob(id)->nLastPage);
      sheet.show();
      QVERIFY(!sheet.WizardMode());
      act(sheet);
      QVERIFY(prompter.texts.isEmpty());
      if (sheet.result() == QDialog::Accepted) QCOMPARE(program.Save(settings, items), id);
      program.CloseCore();
    };
    const auto ok = [](CJobSheet& sheet) {
      sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      QCOMPARE(sheet.result(), int(QDialog::Accepted));
    };

    // Every page shown and stored, nothing changed: the files are as they were.
    edit([&](CJobSheet& sheet) {
      for (int page = 1; page < sheet.PageCount(); ++page)
        QVERIFY2(sheet.GoTo(page), qPrintable(prompter.texts.join(QLatin1Char('|'))));
      QVERIFY(sheet.GoTo(0));
      ok(sheet);
    });
    QCOMPARE(FileBytes(program.Data(id, ".dbj")), settingsBefore);
    QCOMPARE(FileBytes(program.Data(id, ".dbf")), itemsBefore);
    QCOMPARE(FileBytes(program.home.data() + "00000000.dbp"), listBefore);

    // The title changed on the Settings page, OK pressed on the first page: only szFileName moved.
    edit([&](CJobSheet& sheet) {
      QVERIFY(sheet.GoTo(3));
      Type(Find<QLineEdit>(&sheet, "title"), QStringLiteral("Papers"));
      QVERIFY(sheet.GoTo(0));
      ok(sheet);
    });
    std::string expected = settingsBefore;
    char title[260] = "Papers";
    expected.replace(offsetof(JobSettingsRecord, szFileName), sizeof title, std::string(title, sizeof title));
    QCOMPARE(FileBytes(program.Data(id, ".dbj")), expected);
    QCOMPARE(FileBytes(program.Data(id, ".dbf")), itemsBefore);
    QCOMPARE(FileBytes(program.home.data() + "00000000.dbp"), listBefore);

    // Cancel after changes on two pages: nothing on the disk changes.
    edit([&](CJobSheet& sheet) {
      Type(Find<QLineEdit>(&sheet, "jobName"), QStringLiteral("Renamed"));
      QVERIFY(sheet.GoTo(2));
      Type(Find<QLineEdit>(&sheet, "destinationFolder"), QStringLiteral("/elsewhere"));
      sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
      QCOMPARE(sheet.result(), int(QDialog::Rejected));
    });
    QCOMPARE(FileBytes(program.Data(id, ".dbj")), expected);
    QCOMPARE(FileBytes(program.home.data() + "00000000.dbp"), listBefore);
  }

  // OK after every page of a stored restore or synchronize job was shown rewrites the same bytes.
  void OkOnAStoredRestoreOrSynchronizeJobChangesNothingThatWasNotChanged() {
    Program program;
    const std::string source = program.work / "Docs";
    const std::string destination = program.work / "Backups";
    MakeTree(source, kDocs);
    MakeTree(destination, {{".keep", ""}});
    const uint32_t backup = MakeBackupJob(program, source, destination, 1, program.work / "after-ran");
    QVERIFY(backup != 0);
    QCOMPARE(program.Run(backup), 0);

    WizardRun restore;
    QVERIFY(restore.NewJob(QStringLiteral("Bring back"), JOB_RESTORE));
    QVERIFY(restore.Walk(program.Core().Options(), [&](const QString& caption, QWidget* page) {
      if (caption == QLatin1String("Location")) Type(Find<QLineEdit>(page, "indexFile"), Q(destination + "/Docs.oix"));
    }));
    const uint32_t restoreId = program.Save(restore.settings, restore.items);
    WizardRun sync;
    QVERIFY(sync.NewJob(QStringLiteral("Mirror work"), JOB_SYNCHRONIZE));
    QVERIFY(sync.Walk(program.Core().Options(), [&](const QString& caption, QWidget* page) {
      if (caption == QLatin1String("Location")) {
        Type(Find<QLineEdit>(page, "firstFolder"), Q(source));
        Type(Find<QLineEdit>(page, "secondFolder"), Q(program.work / "Mirror"));
      } else if (caption == QLatin1String("Settings")) {
        Tick(Find<QRadioButton>(page, "secondToFirst"));
        Tick(Find<QCheckBox>(page, "deleteOrphans"));
      }
    }));
    const uint32_t syncId = program.Save(sync.settings, sync.items);
    QVERIFY(restoreId != 0 && syncId != 0);
    program.CloseCore();

    for (uint32_t id : {restoreId, syncId}) {
      qInfo("job %u", id);
      const std::string settingsBefore = FileBytes(program.Data(id, ".dbj"));
      const std::string itemsBefore = FileBytes(program.Data(id, ".dbf"));
      const std::string listBefore = FileBytes(program.home.data() + "00000000.dbp");
      JobSettingsList settings;
      QVERIFY(LoadJobSettings(settings, id));
      FileItemList items;
      QVERIFY(LoadFileItems(items, id));
      RecordingPrompter prompter;
      JobEditing editing{*settings.front(), items, program.Core().Options(), prompter};
      CJobSheet sheet(editing);
      sheet.show();
      for (int page = 1; page < sheet.PageCount(); ++page)
        QVERIFY2(sheet.GoTo(page), qPrintable(prompter.texts.join(QLatin1Char('|'))));
      QVERIFY(sheet.GoTo(0));
      sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      QCOMPARE(sheet.result(), int(QDialog::Accepted));
      QCOMPARE(program.Save(settings, items), id);
      program.CloseCore();
      QCOMPARE(FileBytes(program.Data(id, ".dbj")), settingsBefore);
      QCOMPARE(FileBytes(program.Data(id, ".dbf")), itemsBefore);
      QCOMPARE(FileBytes(program.home.data() + "00000000.dbp"), listBefore);
    }
  }

  // OK on the fourth tab is remembered: the next opening starts there, and only that page has
  // been shown and stored.
  void ThePropertySheetOpensOnThePageItWasLeftOn() {
    Program program;
    const std::string source = program.work / "Docs";
    MakeTree(source, kDocs);
    const uint32_t id = MakeBackupJob(program, source, program.work / "Backups", 1, program.work / "after-ran");
    QVERIFY(id != 0);
    QCOMPARE(program.Core().FindJob(id)->nLastPage, 0);

    RecordingPrompter prompter;
    for (int opening = 0; opening < 2; ++opening) {
      JobSettingsList settings;
      QVERIFY(LoadJobSettings(settings, id));
      FileItemList items;
      QVERIFY(LoadFileItems(items, id));
      JobEditing editing{*settings.front(), items, program.Core().Options(), prompter};
      CJobSheet sheet(editing, program.Core().FindJob(id)->nLastPage);
      sheet.show();
      auto* tabs = Find<QTabWidget>(&sheet, "pages");
      if (opening == 0) {
        QCOMPARE(tabs->currentIndex(), 0);
        tabs->setCurrentIndex(3);
        QCOMPARE(sheet.CurrentPage(), 3);
      } else {
        QCOMPARE(tabs->currentIndex(), 3);
        QCOMPARE(sheet.CurrentPage(), 3);
        QVERIFY(sheet.Page(3)->Loaded());
        QVERIFY(!sheet.Page(0)->Loaded());
      }
      sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      QCOMPARE(settings.front()->nLastPage, 3);
      QCOMPARE(program.Save(settings, items), id);
      program.CloseCore();
      JobList jobs;
      QVERIFY(LoadJobList(jobs));
      QCOMPARE(jobs.size(), size_t(1));
      QCOMPARE(jobs[0]->nLastPage, 3);
      QCOMPARE(StoredSettings(id)->nLastPage, 3);
    }
    QVERIFY(prompter.texts.isEmpty());
  }

  // The property sheet of each type opens wide enough for all its tabs.
  void ThePropertySheetOpensWithEveryTabInSight() {
    OptionsList options;
    options.push_back(NewZeroRecord<OptionsRecord>());
    RecordingPrompter prompter;
    for (int type : {JOB_BACKUP, JOB_RESTORE, JOB_SYNCHRONIZE}) {
      qInfo("type %d", type);
      auto settings = NewJobSettings("Stored", type, DateTimeStamp::FromParts(kCreated));
      settings->nJobId = 7;
      FileItemList items;
      JobEditing editing{*settings, items, *options.front(), prompter};
      CJobSheet sheet(editing);
      sheet.show();
      QVERIFY(QTest::qWaitForWindowExposed(&sheet));
      auto* tabs = Find<QTabWidget>(&sheet, "pages");
      for (int tab = 0; tab < tabs->count(); ++tab)
        QVERIFY2(tabs->tabBar()->rect().contains(tabs->tabBar()->tabRect(tab)), qPrintable(tabs->tabText(tab)));
    }
  }

  // Pictures of every page of each wizard and of each property sheet, for a person to look at:
  // OSTRANA_SCREENSHOT_DIR=<folder>, on a real display (xvfb-run); QT_SCALE_FACTOR marks the names.
  void SavesPicturesOfEveryPageWhenAsked() {
    const QString folder = qEnvironmentVariable("OSTRANA_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("OSTRANA_SCREENSHOT_DIR is not set");
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    const QString suffix = scale.isEmpty() ? QString() : QStringLiteral("-x") + scale;
    const auto save = [&](QWidget& widget, const QString& stem) {
      QTest::qWait(50);
      QVERIFY(widget.grab().save(folder + QLatin1Char('/') + stem + suffix + QStringLiteral(".png")));
    };
    const auto slug = [](QString caption) { return caption.toLower().replace(QLatin1String(" & "), QLatin1String("-")).replace(QLatin1Char(' '), QLatin1Char('-')); };
    const auto shooter = [&](const QString& type) {
      return [&, type](int page, CJobSheet& sheet) {
        save(sheet, QStringLiteral("wizard-%1-%2-%3").arg(type).arg(page + 1).arg(slug(sheet.Page(page)->Caption())));
      };
    };

    {
      CNewJobDlg dialog(QStringLiteral("New Job 1"), JOB_BACKUP, {});
      dialog.show();
      save(dialog, QStringLiteral("new-job-dialog"));
    }
    Program program;
    const std::string source = program.work / "Docs";
    const std::string destination = program.work / "Backups";
    MakeTree(source, kDocs);
    MakeTree(destination, {{".keep", ""}});
    const uint32_t backup = MakeBackupJob(program, source, destination, 1, program.work / "after-ran", shooter("backup"));
    QVERIFY(backup != 0);
    QCOMPARE(program.Run(backup), 0);

    WizardRun restore;
    QVERIFY(restore.NewJob(QStringLiteral("Bring back"), JOB_RESTORE));
    QVERIFY(restore.Walk(program.Core().Options(), [&](const QString& caption, QWidget* page) {
      if (caption == QLatin1String("Location")) Type(Find<QLineEdit>(page, "indexFile"), Q(destination + "/Docs.oix"));
    }, shooter("restore")));
    const uint32_t restoreId = program.Save(restore.settings, restore.items);
    QVERIFY(restoreId != 0);

    WizardRun sync;
    QVERIFY(sync.NewJob(QStringLiteral("Mirror work"), JOB_SYNCHRONIZE));
    QVERIFY(sync.Walk(program.Core().Options(), [&](const QString& caption, QWidget* page) {
      if (caption != QLatin1String("Location")) return;
      Type(Find<QLineEdit>(page, "firstFolder"), Q(source));
      Type(Find<QLineEdit>(page, "secondFolder"), Q(program.work / "Mirror"));
    }, shooter("synchronize")));
    const uint32_t syncId = program.Save(sync.settings, sync.items);
    QVERIFY(syncId != 0);

    const std::pair<uint32_t, QString> jobs[] = {{backup, QStringLiteral("backup")}, {restoreId, QStringLiteral("restore")},
                                                 {syncId, QStringLiteral("synchronize")}};
    for (const auto& [id, type] : jobs) {
      JobSettingsList settings;
      QVERIFY(LoadJobSettings(settings, id));
      FileItemList items;
      QVERIFY(LoadFileItems(items, id));
      RecordingPrompter prompter;
      JobEditing editing{*settings.front(), items, program.Core().Options(), prompter};
      CJobSheet sheet(editing);
      sheet.show();
      for (int page = 0; page < sheet.PageCount(); ++page) {
        if (page > 0) QVERIFY(sheet.GoTo(page));
        save(sheet, QStringLiteral("sheet-%1-%2-%3").arg(type).arg(page + 1).arg(slug(sheet.Page(page)->Caption())));
      }
      if (id != backup) continue;
      // The schedule's kinds that show more controls, in the sheet sized for its largest page.
      QVERIFY(sheet.GoTo(4));
      for (const char* kind : {"everyWeekday", "everyMonth", "customTime"}) {
        Tick(Find<QRadioButton>(&sheet, kind));
        save(sheet, QStringLiteral("sheet-backup-5-schedule-%1").arg(QString::fromLatin1(kind)));
      }
    }
  }
};

QTEST_MAIN(JobWizardTest)
#include "job_wizard_test.moc"
