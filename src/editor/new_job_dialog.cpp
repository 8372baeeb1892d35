/*
 * Asks for the name and type of a new job and hands both back through Name and JobType. It creates
 * nothing itself: the caller runs the dialog and reads the two values once it is accepted. OK
 * closes it without checking the name.
 */
#include "editor/new_job_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "store/job_records.h"
#include "store/job_rules.h"

namespace {

// The context number passed to the help callback when Help is pressed.
constexpr int kNewJobHelp = 131221;

}  // namespace

CNewJobDlg::CNewJobDlg(const QString& name, int nJobType, std::function<void(int)> help, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("New Job"));
  setObjectName(QStringLiteral("newJob"));
  auto* welcome = new QLabel(QStringLiteral("Welcome to Ostrana. This wizard will take you through the steps of creating "
                                            "a new job to backup or restore your data files."),
                             this);
  welcome->setWordWrap(true);
  m_name = new QLineEdit(name, this);
  m_name->setObjectName(QStringLiteral("jobName"));
  m_name->setMaxLength(static_cast<int>(JOB_NAME_MAX_BYTES));  // characters; the bytes are checked by the Job Name page
  auto* label = new QLabel(QStringLiteral("Enter Job Name"), this);
  label->setBuddy(m_name);

  auto* frame = new QGroupBox(QStringLiteral("Select Job Type"), this);
  auto* frameLayout = new QVBoxLayout(frame);
  m_types = new QButtonGroup(this);
  const char* captions[][3] = {{"Backup Job", "Backup your data files", "backupJob"},
                               {"Restore Job", "Restore your data files", "restoreJob"},
                               {"Synchronize Job", "Synchronize your data files", "synchronizeJob"}};
  // The type is both the row in captions and the button's id, so the JOB_ constants from backup to
  // synchronize must run from 0 to 2 in this order. A further type needs a row of its own, or the
  // index runs past the array.
  for (int type = JOB_BACKUP; type <= JOB_SYNCHRONIZE; ++type) {
    auto* button = new QRadioButton(QString::fromLatin1(captions[type][0]), frame);
    button->setObjectName(QString::fromLatin1(captions[type][2]));
    auto* note = new QLabel(QString::fromLatin1(captions[type][1]), frame);
    note->setContentsMargins(22, 0, 0, 4);
    frameLayout->addWidget(button);
    frameLayout->addWidget(note);
    m_types->addButton(button, type);
  }
  // A type without a button falls back to Backup. One button is thus checked from the start, and
  // as the group is exclusive a click can only move the choice, so JobType does not return the -1
  // of an empty group.
  if (QAbstractButton* chosen = m_types->button(nJobType)) chosen->setChecked(true);
  else m_types->button(JOB_BACKUP)->setChecked(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The callback is captured by value, since the constructor's parameter is gone by the time Help
  // is pressed. With an empty callback the button does nothing.
  connect(buttons, &QDialogButtonBox::helpRequested, this, [help] {
    if (help) help(kNewJobHelp);
  });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(welcome);
  layout->addSpacing(6);
  layout->addWidget(label);
  layout->addWidget(m_name);
  layout->addWidget(frame);
  layout->addWidget(buttons);
  setMinimumWidth(420);
  if (parent) move(parent->geometry().center() - rect().center());
}

// The text just as it was typed: not trimmed, and possibly empty.
QString CNewJobDlg::Name() const { return m_name->text(); }

int CNewJobDlg::JobType() const { return m_types->checkedId(); }
