/*
 * Edits the three start-up flags and keeps the desktop entry in step with them. Load and clicks on
 * the first two boxes pass through ApplyRules, which lets the shared rules adjust the dependent
 * boxes. Store then writes the flags, and AfterStore, which must follow it, derives the log-on
 * command from the stored flags and writes or removes the entry.
 */
#include "prefs/dialogs/option_general_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/prompter.h"
#include "prefs/autostart_entry.h"
#include "prefs/option_rules.h"

COptionGeneral::COptionGeneral(Prompter& prompter, QString programPath, QString autostartFolder, QWidget* parent)
    : COptionPage(parent),
      m_prompter(prompter),
      m_programPath(std::move(programPath)),
      m_autostartFolder(std::move(autostartFolder)) {
  setObjectName(QStringLiteral("generalPage"));
  m_runAtLogon = new QCheckBox(QStringLiteral("Automatically run Ostrana when you log on to Windows"), this);
  m_runAtLogon->setObjectName(QStringLiteral("runAtLogon"));
  m_runAtLogon->setToolTip(QStringLiteral("Run Ostrana on System startup"));
  m_minimize = new QCheckBox(QStringLiteral("Minimize Ostrana main window on program startup"), this);
  m_minimize->setObjectName(QStringLiteral("minimizeAtStart"));
  m_minimize->setToolTip(QStringLiteral("Run in system tray"));
  m_tips = new QCheckBox(QStringLiteral("Display helpful tips when the program loads"), this);
  m_tips->setObjectName(QStringLiteral("showTips"));
  m_tips->setToolTip(QStringLiteral("Show tips"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Specify your startup settings."), this));
  layout->addSpacing(8);
  layout->addWidget(m_runAtLogon);
  layout->addWidget(m_minimize);
  layout->addWidget(m_tips);
  layout->addStretch(1);
  // The clicked signal comes from the user and not from setChecked, so the changes ApplyRules
  // makes to the boxes do not call it again.
  connect(m_runAtLogon, &QCheckBox::clicked, this, &COptionGeneral::ApplyRules);
  connect(m_minimize, &QCheckBox::clicked, this, &COptionGeneral::ApplyRules);
}

void COptionGeneral::ApplyRules() {
  StartupBoxes boxes{m_runAtLogon->isChecked(), m_minimize->isChecked(), m_tips->isChecked()};
  // The rules return the whole set, but the log-on box is an input only: its state is not written
  // back, while the other two get both a check state and an enabled state.
  boxes = ApplyStartupRules(boxes);
  m_minimize->setChecked(boxes.minimize);
  m_minimize->setEnabled(boxes.minimizeEnabled);
  m_tips->setChecked(boxes.tips);
  m_tips->setEnabled(boxes.tipsEnabled);
}

void COptionGeneral::Load(const OptionsRecord& options) {
  m_runAtLogon->setChecked(options.dwGeneralFlags & GEN_RUN_AT_LOGON);
  m_minimize->setChecked(options.dwGeneralFlags & GEN_MINIMIZE_AT_START);
  m_tips->setChecked(options.dwGeneralFlags & GEN_SHOW_TIPS);
  // Setting the boxes above emits no clicked signal, so the rules have to be applied by hand.
  ApplyRules();
}

void COptionGeneral::Store(OptionsRecord& options) {
  const StartupBoxes boxes{m_runAtLogon->isChecked(), m_minimize->isChecked(), m_tips->isChecked()};
  options.dwGeneralFlags = GeneralFlagsOf(boxes);
}

void COptionGeneral::AfterStore(const OptionsRecord& options) {
  std::string error;
  // Without GEN_RUN_AT_LOGON the command is empty, which removes the entry. A failure is only
  // reported: the flags stay stored and the sheet goes on, since this step returns nothing.
  if (!WriteAutostartEntry(m_autostartFolder.toStdString(),
                           LogonCommand(m_programPath.toStdString(), options.dwGeneralFlags), error))
    m_prompter.Tell(this, QString::fromStdString(error), Prompter::Icon::Warning);
}
