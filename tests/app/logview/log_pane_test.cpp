// The log pane widget on a temporary program folder: what it shows, what it appends, its context
// menu, and clearing a log with and without a saved copy.
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/dispatch/log_pane_text.h"
#include "app/logview/log_pane.h"
#include "support/program_folder.h"
#include "app/support/recording_prompter.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The separator is 104 bytes: a line feed, 101 "=", the "|" and a last line feed. The pane shows
// what follows the "|", so expected texts below begin with that last line feed and not with the
// "=" line.
const std::string kSeparator = "\n" + std::string(101, '=') + "|\n";
const std::string kRun = "Job Name : Docs\nBackup Job Start :19/12/2026 01:00:00\n";

std::string RunLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "   Backup /home/u/file" + std::to_string(i) + ".txt\n";
  return text;
}

// Also keeps where the save dialog starts and what it filters.
class DialogPrompter : public RecordingPrompter {
 public:
  QStringList folders, filters;
  // The base class still gets the call, so its record of titles and its prepared paths keep
  // working.
  QString SaveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) override {
    folders << folder;
    filters << filter;
    return RecordingPrompter::SaveFileName(parent, title, folder, filter);
  }
};

// A maximum of 0 means the whole text fits; value and maximum would then be equal without any
// scrolling, so that case counts as a failure.
bool ScrolledToEnd(const CLogPane& pane) {
  const QScrollBar* bar = pane.verticalScrollBar();
  return bar->maximum() > 0 && bar->value() == bar->maximum();
}

}  // namespace

// Each test slot builds its own program folder with its own logs and passes its own prompter to
// the pane, so no slot depends on what another one left behind.
class LogPaneTest : public QObject {
  Q_OBJECT
 private slots:
  void FillShowsTheTailAndScrollsToTheEnd() {
    ProgramFolder folder;
    const std::string log = kSeparator + kRun + RunLines(200);
    WriteFile(folder.logs() + "00000007.log", log);
    RecordingPrompter prompter;
    CLogPane pane(prompter);
    pane.resize(400, 200);
    pane.show();
    // The scroll range follows from the laid out text and the real viewport size, so the window
    // has to be on screen before the scroll position means anything.
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    // The job number picks the file: 7 stands for 00000007.log. It is set first, since the fill
    // reads the log of the job set at that moment.
    pane.SetJob(7);
    pane.FillLogPane();
    QCOMPARE(pane.toPlainText(), QString::fromStdString("\n" + kRun + RunLines(200)));
    QVERIFY(ScrolledToEnd(pane));

    // A long log from the last run inside its tail.
    const std::string last = kRun + "   Backup /home/u/last.txt\n";
    // The 2000 lines push the first separator out of the tail, while the second one lies 81 bytes
    // of run text before the end. The pane therefore starts at the last run and shows no notice
    // about a partial log.
    WriteFile(folder.logs() + "00000008.log", kSeparator + kRun + RunLines(2000) + kSeparator + last);
    pane.SetJob(8);
    pane.FillLogPane();
    QCOMPARE(pane.toPlainText(), QString::fromStdString("\n" + last));

    // No log file, a log that cannot be read, no job: an empty pane.
    pane.SetJob(9);
    pane.FillLogPane();
    QCOMPARE(pane.toPlainText(), QString());
    // The pane is filled with a readable log first, so that the empty text after the next fill
    // proves that old text was removed. A folder then takes the log's name: it exists but cannot
    // be read as a file.
    pane.SetJob(7);
    pane.FillLogPane();
    std::filesystem::remove(folder.logs() + "00000007.log");
    std::filesystem::create_directory(folder.logs() + "00000007.log");
    pane.FillLogPane();
    QCOMPARE(pane.toPlainText(), QString());
    // Text is loaded again for the same reason, before job 0, which stands for no job.
    pane.SetJob(8);
    pane.FillLogPane();
    pane.SetJob(0);
    pane.FillLogPane();
    QCOMPARE(pane.toPlainText(), QString());
  }

  void AppendAddsAtTheEndAndKeepsTheScrollThere() {
    ProgramFolder folder;
    WriteFile(folder.logs() + "00000007.log", kSeparator + kRun + RunLines(100));
    RecordingPrompter prompter;
    CLogPane pane(prompter);
    pane.resize(400, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.SetJob(7);
    pane.FillLogPane();
    pane.verticalScrollBar()->setValue(0);  // the user scrolled up to read

    // Appended text goes in as it is: the separator appears with its whole "=" line, unlike in a
    // fill, and each text has to bring its own line feeds.
    pane.AppendRunText(kSeparator + kRun);
    for (int i = 0; i < 50; ++i) pane.AppendRunText("   Backup /home/u/new" + std::to_string(i) + ".txt\n");
    std::string expected = "\n" + kRun + RunLines(100) + kSeparator + kRun;
    for (int i = 0; i < 50; ++i) expected += "   Backup /home/u/new" + std::to_string(i) + ".txt\n";
    QCOMPARE(pane.toPlainText(), QString::fromStdString(expected));
    // The scroll bar was at 0 before the first append, so appending moves to the end even when the
    // user had scrolled up.
    QVERIFY(ScrolledToEnd(pane));
  }

  void ContextMenuAtTheMouseWithItsItems() {
    ProgramFolder folder;
    WriteFile(folder.logs() + "00000007.log", kSeparator + kRun);
    RecordingPrompter prompter;
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* pane = new CLogPane(prompter, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(other);
    layout->addWidget(pane);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The focus starts in the other field, so finding it in the pane later shows that the right
    // click moved it.
    other->setFocus();
    pane->SetJob(7);
    pane->FillLogPane();

    QStringList items;
    bool iconsDrawn = true;
    QPoint shownAt;
    QWidget* focused = nullptr;
    // The menu holds the sendEvent call below until it closes, so the checks inside it must be
    // queued beforehand; the timer fires in the menu's own event loop. If no popup is open, the
    // lists stay empty and the comparison of items fails.
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      focused = window.focusWidget();
      shownAt = menu->pos();
      for (QAction* action : menu->actions()) {
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (!action->isSeparator() && action->icon().isNull()) iconsDrawn = false;
        if (action->text() == QStringLiteral("Select All")) action->trigger();
      }
      // Without this the menu would stay open and sendEvent would not return.
      menu->close();
    });
    // A right click reaches the pane through its viewport.
    const QPoint local(20, 15);
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, pane->viewport()->mapToGlobal(local));
    QApplication::sendEvent(pane->viewport(), &event);

    QCOMPARE(items, (QStringList{"View ", "Select All", "-", "Clear"}));
    QVERIFY(iconsDrawn);
    QCOMPARE(focused, pane);
    QCOMPARE(shownAt, pane->viewport()->mapToGlobal(local));
    // Qt's selectedText() has paragraph separators where toPlainText() has line feeds, so only the
    // lengths can be compared.
    QCOMPARE(pane->textCursor().selectedText().size(), pane->toPlainText().size());
  }

  void ViewOpensTheLogFileWhenItExists() {
    ProgramFolder folder;
    WriteFile(folder.logs() + "00000007.log", kSeparator + kRun);
    RecordingPrompter prompter;
    CLogPane pane(prompter);
    QStringList opened;
    // The opener only records the path, so no outside program is started.
    pane.SetOpener([&](const QString& path) { opened << path; });

    pane.SetJob(7);
    pane.ViewLog();
    QCOMPARE(opened, QStringList{QString::fromStdString(folder.logs() + "00000007.log")});
    opened.clear();
    pane.SetJob(9);  // no log yet
    pane.ViewLog();
    pane.SetJob(0);
    pane.ViewLog();
    QCOMPARE(opened, QStringList());
    QCOMPARE(prompter.texts, QStringList());
  }

  void ClearLogAsksAndKeepsWhatWasNotSaved() {
    using Answer = Prompter::Answer;
    const QString question = QStringLiteral("Would you like to save the log file?");
    const QString notSaved = QString::fromUtf8(LOG_NOT_SAVED_TEXT);
    const QString busyText = QString::fromUtf8(LOG_OF_BUSY_JOB_TEXT);
    // None puts no path in the prompter, which is how a cancelled dialog is played; Outside is a
    // name in a separate folder; Itself is the log being cleared.
    enum Target { None, Outside, Itself };
    struct Case {
      const char* name;
      std::vector<Answer> answers;
      Target target;
      std::string chosen;       // the name typed in the save dialog (Outside)
      std::string saved;        // the file the copy must be in; empty: no copy
      std::vector<bool> busy;   // the answers of the busy check, in order; false when none is left
      bool deleted;
      QStringList texts;        // what the user was asked and told, "*" for a text not checked
    };
    // A log is deleted after "no", or after "yes" once the copy is written. The busy check is made
    // before the question and again after the answer: {true} ends with the busy text alone,
    // {false, true} asks first and then refuses.
    const std::vector<Case> cases = {
        {"yes, a name without a dot", {Answer::Yes}, Outside, "copy", "copy.log", {}, true, {question}},
        {"yes, a name with a dot replaces a file", {Answer::Yes}, Outside, "copy.txt", "copy.txt", {}, true,
         {question}},
        // The dialog asked about "copy"; "copy.log" is another file and is replaced only when the
        // user agrees.
        {"yes, the name with .log added exists, replace", {Answer::Yes, Answer::Yes}, Outside, "copy", "copy.log",
         {}, true, {question, "*"}},
        {"yes, the name with .log added exists, keep", {Answer::Yes, Answer::No}, Outside, "copy", "", {}, false,
         {question, "copy.log already exists.\nDo you want to replace it?", notSaved}},
        {"yes, dialog cancelled", {Answer::Yes}, None, "", "", {}, false, {question, notSaved}},
        {"yes, copy fails", {Answer::Yes}, Outside, "missing/copy.log", "", {}, false, {question, "*"}},
        {"yes, the log itself", {Answer::Yes}, Itself, "", "", {}, false, {question, "*"}},
        {"no", {Answer::No}, None, "", "", {}, true, {question}},
        {"cancel", {Answer::Cancel}, None, "", "", {}, false, {question}},
        {"busy job", {Answer::No}, None, "", "", {true}, false, {busyText}},
        {"job started while asking", {Answer::No}, None, "", "", {false, true}, false, {question, busyText}},
    };
    for (const Case& c : cases) {
      ProgramFolder folder;
      TempDir elsewhere;
      const std::string log = folder.logs() + "00000007.log";
      const std::string content = kSeparator + kRun + RunLines(10);
      WriteFile(log, content);
      WriteFile(elsewhere / "copy.txt", "older copy");
      // Only the cases with a second answer have a "copy.log" in the way, as that answer is for
      // the question about replacing it.
      if (c.answers.size() > 1) WriteFile(elsewhere / "copy.log", "older copy");
      DialogPrompter prompter;
      prompter.answers.assign(c.answers.begin(), c.answers.end());
      if (c.target == Outside) prompter.paths.push_back(QString::fromStdString(elsewhere / c.chosen));
      if (c.target == Itself) prompter.paths.push_back(QString::fromStdString(log));
      CLogPane pane(prompter);
      // The check uses up its answers, and the case itself is const, so it works on a copy.
      std::vector<bool> busy = c.busy;
      std::vector<uint32_t> asked;
      pane.SetBusyCheck([&](uint32_t nJobId) {
        asked.push_back(nJobId);
        if (busy.empty()) return false;
        const bool answer = busy.front();
        busy.erase(busy.begin());
        return answer;
      });
      pane.SetJob(7);
      pane.FillLogPane();
      const QString shown = pane.toPlainText();

      pane.ClearLog();

      const QByteArray name(c.name);
      // The number of texts is checked first, as the loop below indexes both lists by it.
      QVERIFY2(prompter.texts.size() == c.texts.size(), name + ": " + prompter.texts.join(" | ").toUtf8());
      for (int i = 0; i < c.texts.size(); ++i)
        if (c.texts[i] != QStringLiteral("*")) QVERIFY2(prompter.texts[i] == c.texts[i], name);
      QVERIFY2(Exists(log) == !c.deleted, name);
      if (!c.deleted) QVERIFY2(ReadFile(log) == content, name);
      // The pane is emptied only together with the file; whenever the log stays, its text stays
      // too.
      QVERIFY2(pane.toPlainText() == (c.deleted ? QString() : shown), name);
      if (!c.saved.empty()) {
        QVERIFY2(ReadFile(elsewhere / c.saved) == content, name);
        // A finished copy leaves no hidden helper file beside it.
        QVERIFY2(testsupport::HiddenFilesBelow(elsewhere.path()).empty(), name);
      } else {
        QVERIFY2(ReadFile(elsewhere / "copy.txt") == "older copy", name);
        // Without a copy, "copy.log" is either absent or still the older file, as after the answer
        // to keep it.
        QVERIFY2(!Exists(elsewhere / "copy.log") || ReadFile(elsewhere / "copy.log") == "older copy", name);
      }
      // The dialog comes exactly once after a "yes", even when it is then cancelled or the copy
      // fails, and it starts in the log folder.
      if (c.answers[0] == Answer::Yes && c.busy.empty()) {
        QVERIFY2(prompter.dialogTitles == QStringList{QStringLiteral("Save log file as ")}, name);
        QVERIFY2(prompter.folders == QStringList{QString::fromStdString(folder.logs())}, name);
        QVERIFY2(prompter.filters == QStringList{QStringLiteral("LOG Files (*.log)")}, name);
      } else {
        QVERIFY2(prompter.dialogTitles.isEmpty(), name);
      }
      for (uint32_t nJobId : asked) QVERIFY2(nJobId == 7, name);
    }
  }

  void ClearLogTellsWhenTheLogCannotBeDeleted() {
    ProgramFolder folder;
    const std::string log = folder.logs() + "00000007.log";
    std::filesystem::create_directory(log);  // nothing that unlink can remove
    RecordingPrompter prompter;
    prompter.answers = {Prompter::Answer::No};
    CLogPane pane(prompter);
    pane.SetJob(7);
    pane.AppendRunText("run text\n");

    pane.ClearLog();
    // The first text is the question about saving, the second the failure message; the size is
    // checked before the second is read.
    QCOMPARE(prompter.texts.size(), 2);
    QVERIFY2(prompter.texts[1].startsWith(QStringLiteral("The log file could not be deleted")),
             qPrintable(prompter.texts[1]));
    QVERIFY(std::filesystem::is_directory(log));
  }
};

// QTEST_MAIN supplies main() with the application object that widgets need and runs the private
// slots. The moc include after it holds the code Q_OBJECT calls for, and must come after the class
// because the class is defined in a .cpp file.
QTEST_MAIN(LogPaneTest)
#include "log_pane_test.moc"
