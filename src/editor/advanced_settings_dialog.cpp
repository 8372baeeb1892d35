/*
 * Edits a backup's option bits, its password and, if extras are given, the Trust frame, working on
 * the caller's record by reference. The constructor fills the widgets from that record, and only
 * accept() writes back, after CheckPassword() has agreed; a refused OK or a Cancel therefore
 * leaves the record untouched. The record and the extras must outlive the dialog.
 */
#include "editor/advanced_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/ui/prompter.h"
#include "editor/trust_settings_frame.h"
#include "store/job_rules.h"

namespace {

constexpr int kAdvancedSettingsHelp = 131247;
// The line edit counts characters while the constant counts bytes, so this is a coarse bound only:
// an accented letter takes two or more bytes in the UTF-8 text that CheckPassword() hands on.
constexpr int kMaxPasswordCharacters = static_cast<int>(JOB_PASSWORD_MAX_BYTES);

QLineEdit* PasswordEdit(const QString& name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setEchoMode(QLineEdit::Password);
  edit->setMaxLength(kMaxPasswordCharacters);
  return edit;
}

}  // namespace

CAdvancedSettingsDlg::CAdvancedSettingsDlg(JobSettingsRecord& settings, bool compressed, Prompter& prompter,
                                           std::function<void(int)> help, QWidget* parent, AdvancedTrust trust)
    : QDialog(parent), m_settings(settings), m_prompter(prompter), m_extras(trust.extras) {
  setWindowTitle(QStringLiteral("Advanced Settings"));
  setObjectName(QStringLiteral("advancedSettings"));
  // Ties one check box to one bit of dwOptions: the box starts from the bit, and the pair is kept
  // in m_options so that accept() can write it back. A new option needs only a call here.
  auto addOption = [this](QWidget* frame, QVBoxLayout* layout, const char* caption, const char* name, uint32_t flag) {
    auto* box = new QCheckBox(QString::fromLatin1(caption), frame);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(m_settings.dwOptions & flag);
    layout->addWidget(box);
    m_options.push_back({box, flag});
  };

  auto* source = new QGroupBox(QStringLiteral("Source Settings"), this);
  auto* sourceLayout = new QVBoxLayout(source);
  addOption(source, sourceLayout, "Delete source files", "deleteSource", JOBOPT_DELETE_SOURCE);
  addOption(source, sourceLayout, "Do not modify Archive flag", "keepArchiveFlag", JOBOPT_KEEP_ARCHIVE_BIT);
  auto* line = new QFrame(source);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  sourceLayout->addWidget(line);
  addOption(source, sourceLayout, "Exclude Hidden files", "excludeHidden", JOBOPT_EXCLUDE_HIDDEN);
  addOption(source, sourceLayout, "Exclude Read-only files", "excludeReadOnly", JOBOPT_EXCLUDE_READONLY);
  addOption(source, sourceLayout, "Exclude System files", "excludeSystem", JOBOPT_EXCLUDE_SYSTEM);

  auto* destination = new QGroupBox(QStringLiteral("Destination Settings"), this);
  auto* destinationLayout = new QVBoxLayout(destination);
  addOption(destination, destinationLayout, "Erase destination folder before copying", "eraseDestination",
            JOBOPT_ERASE_DESTINATION);
  addOption(destination, destinationLayout, "Do not create TOC file", "noToc", JOBOPT_NO_TOC);

  m_password = new QGroupBox(QStringLiteral("Password Protect"), this);
  m_password->setObjectName(QStringLiteral("passwordProtect"));
  // The group's own tick is the password option; Qt disables both edits while it is off.
  m_password->setCheckable(true);
  m_password->setChecked(m_settings.dwOptions & JOBOPT_PASSWORD);
  m_passwordEdit = PasswordEdit(QStringLiteral("password"), m_password);
  m_confirmEdit = PasswordEdit(QStringLiteral("confirmPassword"), m_password);
  // The stored password shows in both, so that OK without retyping keeps it.
  const QString stored = QString::fromStdString(std::string(FieldText(m_settings.szPassword)));
  m_passwordEdit->setText(stored);
  m_confirmEdit->setText(stored);
  auto* passwordLayout = new QFormLayout(m_password);
  passwordLayout->addRow(QStringLiteral("Password"), m_passwordEdit);
  passwordLayout->addRow(QStringLiteral("Confirm Password"), m_confirmEdit);
  if (!compressed) {
    // Copies are plain files: there is nothing a password could protect.
    m_password->setEnabled(false);
    m_password->setToolTip(QStringLiteral("A password protects ZIP archives; choose a compression mode to set one."));
  }

  // Without extras m_trust stays null, which the layout below and accept() both test for.
  if (m_extras) {
    m_trust = new CTrustSettingsFrame(*m_extras, (m_settings.dwOptions & JOBOPT_PASSWORD) != 0, trust.stamped,
                                      trust.incremental, this);
    // Both tests are needed: without compression the group is disabled but can still be ticked,
    // because the record may hold JOBOPT_PASSWORD from before.
    const auto encryptionRule = [this] { m_trust->SetEncryptionEnabled(m_password->isEnabled() && m_password->isChecked()); };
    connect(m_password, &QGroupBox::toggled, this, encryptionRule);
    // The group was ticked before the connection was made, so no signal brings the frame in line
    // with the first state; this call does.
    encryptionRule();
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CAdvancedSettingsDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [help] {
    // An empty std::function would throw when called.
    if (help) help(kAdvancedSettingsHelp);
  });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(source);
  layout->addWidget(destination);
  layout->addWidget(m_password);
  if (m_trust) layout->addWidget(m_trust);
  layout->addWidget(buttons);
}

// Returns true when the password can be stored or is not going to be. Otherwise it shows the
// problem, puts the focus on the edit at fault and returns false, which keeps the dialog open.
bool CAdvancedSettingsDlg::CheckPassword() {
  if (!m_password->isChecked() || !m_password->isEnabled()) return true;
  QString problem = QString::fromStdString(CheckJobPassword(JOB_BACKUP, m_passwordEdit->text().toStdString()).rule);
  QLineEdit* atFault = m_passwordEdit;
  // The confirmation is compared only once the password itself has passed, so one problem is told
  // at a time.
  if (problem.isEmpty() && m_passwordEdit->text() != m_confirmEdit->text()) {
    problem = QStringLiteral("The password and its confirmation do not agree. Please type them again.");
    atFault = m_confirmEdit;
  }
  if (problem.isEmpty()) return true;
  m_prompter.Tell(this, problem, Prompter::Icon::Warning);
  atFault->setFocus();
  // With the old text selected, the next key typed replaces it.
  atFault->selectAll();
  return false;
}

void CAdvancedSettingsDlg::accept() {
  // This comes before the first write, so that a refused password leaves no half-changed record.
  if (!CheckPassword()) return;
  // Only the bits listed in m_options change here; other bits of dwOptions pass through as they
  // were.
  for (const Option& option : m_options) {
    if (option.box->isChecked()) m_settings.dwOptions |= option.flag;
    else m_settings.dwOptions &= ~option.flag;
  }
  // A password frame that cannot be set (no compression) keeps what the record holds.
  if (m_password->isEnabled()) {
    if (m_password->isChecked()) {
      m_settings.dwOptions |= JOBOPT_PASSWORD;
      SetFieldText(m_settings.szPassword, m_passwordEdit->text().toStdString());
    } else {
      // No protection: no password is kept for it either.
      m_settings.dwOptions &= ~JOBOPT_PASSWORD;
      SetFieldText(m_settings.szPassword, "");
    }
  }
  if (m_trust) m_trust->Store(*m_extras);
  // Last, because it ends the dialog and tells the caller that the record is ready to use.
  QDialog::accept();
}
