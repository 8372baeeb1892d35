/*
 * Builds the page that sets what happens around a job's run: a program before it, a program after
 * it and an e-mail notice. Load copies the settings record of the shared JobEditing into the
 * widgets, Validate tests the program lines as they stand in the edits, and Store writes flags and
 * texts back into the same record. Store rebuilds the flag word from the widgets alone, so Load
 * has to have filled them first. Browsing changes an edit's text and leaves the record alone.
 */
#include "editor/job_action_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ui/prompter.h"
#include "editor/path_edit_completion.h"
#include "store/job_rules.h"

namespace {

const QString kWaitCaption = QStringLiteral("Wait until program completes before proceeding");

// A frame captioned by a check box, holding a program's edit, its browse button and its wait box.
QGroupBox* ProgramFrame(const QString& caption, const QString& name, QLineEdit*& edit, QPushButton*& browse,
                        QCheckBox*& wait, QWidget* parent) {
  // The edit, button and wait box go back through the reference parameters, while the frame owns
  // them as their parent. Their object names grow from `name`: "runBefore" gives runBeforeProgram,
  // runBeforeBrowse and runBeforeWait.
  auto* frame = new QGroupBox(caption, parent);
  frame->setObjectName(name);
  frame->setCheckable(true);
  edit = new QLineEdit(frame);
  edit->setObjectName(name + QStringLiteral("Program"));
  CompleteFileSystemPaths(edit, CompletedPaths::FilesAndFolders);
  browse = new QPushButton(QStringLiteral("Browse..."), frame);
  browse->setObjectName(name + QStringLiteral("Browse"));
  // An auto-default button in a dialog can be pressed by Enter; with this off, Enter in the edit
  // does not open the file chooser.
  browse->setAutoDefault(false);
  wait = new QCheckBox(kWaitCaption, frame);
  wait->setObjectName(name + QStringLiteral("Wait"));
  auto* grid = new QGridLayout(frame);
  grid->addWidget(edit, 0, 0);
  grid->addWidget(browse, 0, 1);
  grid->addWidget(wait, 1, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  return frame;
}

}  // namespace

CJobAction::CJobAction(JobEditing& editing, QWidget* parent) : CJobPage(editing, parent) {
  setObjectName(QStringLiteral("jobActionPage"));
  QPushButton* browseBefore = nullptr;
  QPushButton* browseAfter = nullptr;
  m_before = ProgramFrame(QStringLiteral("Run program before job is run"), QStringLiteral("runBefore"),
                          m_programBefore, browseBefore, m_waitBefore, this);
  m_after = ProgramFrame(QStringLiteral("Run program after job is run"), QStringLiteral("runAfter"), m_programAfter,
                         browseAfter, m_waitAfter, this);
  m_email = new QGroupBox(QStringLiteral("Email notification"), this);
  m_email->setObjectName(QStringLiteral("emailNotification"));
  m_email->setCheckable(true);
  // Radio buttons with one parent exclude each other, so the pair needs no button group.
  m_emailAlways = new QRadioButton(QStringLiteral("When the job finishes"), m_email);
  m_emailAlways->setObjectName(QStringLiteral("emailAlways"));
  m_emailOnError = new QRadioButton(QStringLiteral("When the job finishes with an error"), m_email);
  m_emailOnError->setObjectName(QStringLiteral("emailOnError"));
  auto* email = new QVBoxLayout(m_email);
  email->addWidget(m_emailAlways);
  email->addWidget(m_emailOnError);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select a program or task to run before or after the job runs."), this));
  layout->addSpacing(8);
  layout->addWidget(m_before);
  layout->addWidget(m_after);
  layout->addWidget(m_email);
  layout->addStretch(1);
  connect(browseBefore, &QPushButton::clicked, this, [this] { BrowseProgram(m_programBefore); });
  connect(browseAfter, &QPushButton::clicked, this, [this] { BrowseProgram(m_programAfter); });
}

void CJobAction::Load() {
  const JobSettingsRecord& settings = m_editing.settings;
  const bool mailServer = m_editing.options.dwMailFlags & MAIL_ENABLED;
  if (!mailServer) {
    // Without a mail server the notice cannot be chosen; a job that has it on keeps it on.
    m_email->setTitle(QStringLiteral("Configure your mail server settting from the Preference section"));
    m_email->setEnabled(false);
  }
  // setChecked works on a disabled box too, and Store reads the box whatever its enabled state;
  // that is how ACT_EMAIL survives a visit without a mail server.
  m_before->setChecked(settings.dwActions & ACT_RUN_BEFORE);
  m_after->setChecked(settings.dwActions & ACT_RUN_AFTER);
  m_email->setChecked(settings.dwActions & ACT_EMAIL);
  m_programBefore->setText(QString::fromStdString(std::string(FieldText(settings.szProgramBefore))));
  m_programAfter->setText(QString::fromStdString(std::string(FieldText(settings.szProgramAfter))));
  m_waitBefore->setChecked(settings.dwActions & ACT_WAIT_BEFORE);
  m_waitAfter->setChecked(settings.dwActions & ACT_WAIT_AFTER);
  if (settings.dwActions & ACT_EMAIL_ALWAYS) m_emailAlways->setChecked(true);
  // With both e-mail bits set, this later call wins and clears the first button; with neither, the
  // buttons stay as they were.
  if (settings.dwActions & ACT_EMAIL_ON_ERROR) m_emailOnError->setChecked(true);
}

void CJobAction::BrowseProgram(QLineEdit* edit) {
  // An empty result changes nothing. A chosen file replaces the whole line, arguments typed after
  // the old program included.
  const QString file = m_editing.prompter.OpenFileName(this, QStringLiteral("Select "), edit->text(), QString());
  // The line is split by shell quoting rules when the program runs: a path with blanks is quoted.
  if (!file.isEmpty()) edit->setText(QString::fromStdString(QuoteProgramPath(file.toStdString())));
}

bool CJobAction::Validate() {
  // Both lines are checked whether or not their frames are switched on.
  const JobRuleProblem problem =
      CheckProgramLines(m_programBefore->text().toStdString(), m_programAfter->text().toStdString());
  if (!problem.Refused()) return true;
  m_editing.prompter.Tell(this, QString::fromStdString(problem.rule), Prompter::Icon::Warning);
  const bool before = problem.field == JobField::ProgramBefore;
  QGroupBox* frame = before ? m_before : m_after;
  QLineEdit* edit = before ? m_programBefore : m_programAfter;
  // A frame switched off keeps its text; the edit can be corrected once the frame is on again.
  if (edit->isEnabled()) {
    edit->setFocus();
    edit->selectAll();
  } else {
    // A disabled edit cannot take the keyboard focus, so the frame takes it, where its check box
    // can be switched on.
    frame->setFocus();
  }
  return false;
}

void CJobAction::Store() {
  JobSettingsRecord& settings = m_editing.settings;
  // Starting from zero drops each bit that has no widget here; a new action flag needs a line both
  // here and in Load.
  uint32_t actions = 0;
  if (m_before->isChecked()) actions |= ACT_RUN_BEFORE;
  // The wait choice is stored even while its frame is off, so it is back when the frame is
  // switched on again.
  if (m_waitBefore->isChecked()) actions |= ACT_WAIT_BEFORE;
  if (m_after->isChecked()) actions |= ACT_RUN_AFTER;
  if (m_waitAfter->isChecked()) actions |= ACT_WAIT_AFTER;
  if (m_email->isChecked()) actions |= ACT_EMAIL;
  if (m_emailAlways->isChecked()) actions |= ACT_EMAIL_ALWAYS;
  if (m_emailOnError->isChecked()) actions |= ACT_EMAIL_ON_ERROR;
  settings.dwActions = actions;
  SetFieldText(settings.szProgramBefore, m_programBefore->text().toStdString());
  SetFieldText(settings.szProgramAfter, m_programAfter->text().toStdString());
}
