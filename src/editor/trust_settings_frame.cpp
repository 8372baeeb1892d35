/*
 * Shows a job's verification, encryption, disk check and retention settings and writes back only
 * what the user changed. The constructors remember each setting as loaded next to the control that
 * shows it. Store compares the two: a changed setting is written, and an unchanged one is put back
 * by Restore as it stood in m_original, even if the controls could not show its value. A
 * synchronize job gets a smaller frame with just the disk check, which Store recognizes by the
 * absence of m_verify.
 */
#include "editor/trust_settings_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "engine/backup/backup_retention.h"
#include "engine/backup/backup_verify.h"
#include "engine/run/destination_identity.h"
#include "store/zip_encryption_setting.h"

namespace {

// These limits serve both the spin boxes and Bounded, so that a value accepted on loading always
// fits its control.
constexpr int kMaxKeep = 9999;
constexpr int kMaxDays = 36500;
constexpr int kDefaultKeep = 10;
constexpr int kDefaultDays = 30;

QSpinBox* SpinBox(const QString& name, int low, int high, int value, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  // The range must come before the value, because a spin box clamps to the range it has: with the
  // default maximum of 99, a value of 365 would become 99.
  spin->setRange(low, high);
  spin->setValue(value);
  return spin;
}

// Replaces an out-of-range value instead of clamping it: 40000 days gives the default 30, not
// 36500. The comparison is made in 64 bits, before the cast could cut the number short.
int Bounded(int64_t value, int low, int high, int fallback) {
  return value >= low && value <= high ? static_cast<int>(value) : fallback;
}

QString NoDiskText() { return QStringLiteral("No disk is remembered yet."); }

}  // namespace

CTrustSettingsFrame::CTrustSettingsFrame(const JobExtras& extras, bool passwordProtected, bool stamped,
                                         bool incremental, QWidget* parent)
    : QGroupBox(QStringLiteral("Trust"), parent), m_original(extras) {
  setObjectName(QStringLiteral("trust"));
  auto* layout = new QVBoxLayout(this);

  // Verification.
  m_verifyLoaded = VerificationEnabled(extras);
  m_verify = new QCheckBox(QStringLiteral("Verify the backup after it is written"), this);
  m_verify->setObjectName(QStringLiteral("verifyBackup"));
  m_verify->setChecked(m_verifyLoaded);
  layout->addWidget(m_verify);

  // Encryption of the archives.
  auto* encryptionRow = new QHBoxLayout;
  auto* encryptionLabel = new QLabel(QStringLiteral("Encryption with a password:"), this);
  m_encryption = new QComboBox(this);
  m_encryption->setObjectName(QStringLiteral("zipEncryption"));
  // The code below selects these two entries by position, 0 for AES-256 and 1 for traditional,
  // while Store goes by the data attached to them.
  m_encryption->addItem(QStringLiteral("AES-256"), QString::fromLatin1(ZIP_ENCRYPTION_VALUE_AES256));
  m_encryption->addItem(QStringLiteral("Traditional ZIP password"), QString::fromLatin1(ZIP_ENCRYPTION_VALUE_TRADITIONAL));
  m_encryption->setToolTip(QStringLiteral(
      "AES-256 is strong and read by 7-Zip, WinZip and most current tools; the traditional ZIP password is read by "
      "every tool but is broken in minutes."));
  encryptionLabel->setBuddy(m_encryption);
  JobZipEncryption choice = JobZipEncryption::Traditional;
  if (!extras.Has(JOB_EXTRA_ZIP_ENCRYPTION)) {
    // What the job writes today: traditional once it has a password; a password set now gets the
    // strong kind unless the user picks the other.
    m_encryptionMeant = QString::fromLatin1(ZIP_ENCRYPTION_VALUE_TRADITIONAL);
    // m_encryptionMeant stays "traditional" in both cases. With a password, entry 1 matches it and
    // Store leaves the key absent; without one, entry 0 differs, so Store writes AES-256 provided
    // the box is enabled.
    m_encryption->setCurrentIndex(passwordProtected ? 1 : 0);
  } else if (ReadZipEncryption(extras, choice)) {
    m_encryptionMeant = QString::fromLatin1(choice == JobZipEncryption::Aes256 ? ZIP_ENCRYPTION_VALUE_AES256
                                                                               : ZIP_ENCRYPTION_VALUE_TRADITIONAL);
    m_encryption->setCurrentIndex(choice == JobZipEncryption::Aes256 ? 0 : 1);
  } else {
    // A value this program does not know stays until another is chosen.
    m_encryption->addItem(QStringLiteral("Unknown: ") +
                              QString::fromStdString(extras.GetString(JOB_EXTRA_ZIP_ENCRYPTION)),
                          QString());
    // Entry 2 is the one just added. Its data is empty, which Store takes as "no choice made" and
    // so keeps the unknown value.
    m_encryption->setCurrentIndex(2);
  }
  encryptionRow->addWidget(encryptionLabel);
  encryptionRow->addWidget(m_encryption, 1);
  layout->addLayout(encryptionRow);

  // The right disk.
  const std::string remembered = RememberedDiskText(extras);
  AddDiskCheck(extras, remembered.empty() ? NoDiskText() : QString::fromStdString("Remembered: " + remembered),
               QStringLiteral("backup"));

  // Retention.
  m_retentionAllowed = stamped && !incremental;
  // Whether the key is present decides the tick, not its value. The numbers are bounded before
  // being remembered, so that an untouched frame compares equal: a stored count of 20000 is shown
  // and remembered as 10, and Store then puts the 20000 back.
  m_retentionLoaded.on = extras.Has(RETENTION_KEEP_KEY);
  m_retentionLoaded.keep = Bounded(extras.GetInteger(RETENTION_KEEP_KEY, kDefaultKeep), 1, kMaxKeep, kDefaultKeep);
  m_retentionLoaded.daysOn = extras.Has(RETENTION_DAYS_KEY);
  m_retentionLoaded.days = Bounded(extras.GetInteger(RETENTION_DAYS_KEY, kDefaultDays), 1, kMaxDays, kDefaultDays);
  m_retentionLoaded.minimum = Bounded(extras.GetInteger(RETENTION_MINIMUM_KEY, 1), 0, kMaxKeep, 1);
  auto* keepRow = new QHBoxLayout;
  m_keep = new QCheckBox(QStringLiteral("Keep only the newest"), this);
  m_keep->setObjectName(QStringLiteral("keepNewest"));
  m_keep->setChecked(m_retentionLoaded.on);
  m_keepCount = SpinBox(QStringLiteral("keepCount"), 1, kMaxKeep, m_retentionLoaded.keep, this);
  keepRow->addWidget(m_keep);
  keepRow->addWidget(m_keepCount);
  keepRow->addWidget(new QLabel(QStringLiteral("backups"), this));
  keepRow->addStretch(1);
  layout->addLayout(keepRow);
  auto* daysRow = new QHBoxLayout;
  daysRow->addSpacing(24);
  m_keepDays = new QCheckBox(QStringLiteral("and none older than"), this);
  m_keepDays->setObjectName(QStringLiteral("keepDays"));
  m_keepDays->setChecked(m_retentionLoaded.daysOn);
  m_days = SpinBox(QStringLiteral("keepDaysCount"), 1, kMaxDays, m_retentionLoaded.days, this);
  daysRow->addWidget(m_keepDays);
  daysRow->addWidget(m_days);
  daysRow->addWidget(new QLabel(QStringLiteral("days, but at least the newest"), this));
  m_minimum = SpinBox(QStringLiteral("keepMinimum"), 0, kMaxKeep, m_retentionLoaded.minimum, this);
  daysRow->addWidget(m_minimum);
  daysRow->addStretch(1);
  layout->addLayout(daysRow);
  if (!m_retentionAllowed) {
    const QString why = incremental
                            ? QStringLiteral("Each incremental backup holds only what changed since the one before: "
                                             "none of them can be deleted.")
                            : QStringLiteral("Only backups whose names carry a time stamp leave older backups to delete.");
    for (QWidget* w : {static_cast<QWidget*>(m_keep), static_cast<QWidget*>(m_keepCount),
                       static_cast<QWidget*>(m_keepDays), static_cast<QWidget*>(m_days),
                       static_cast<QWidget*>(m_minimum)})
      w->setToolTip(why);
  }
  connect(m_keep, &QCheckBox::toggled, this, [this] { ApplyRetentionRule(); });
  connect(m_keepDays, &QCheckBox::toggled, this, [this] { ApplyRetentionRule(); });
  // The ticks were set before the signals were connected, so the first enabling has to be done by
  // hand.
  ApplyRetentionRule();
}

// The tag only selects the constructor that builds the smaller frame. The new frame belongs to
// `parent`.
CTrustSettingsFrame* CTrustSettingsFrame::ForSynchronize(const JobExtras& extras, QWidget* parent) {
  return new CTrustSettingsFrame(extras, SynchronizeTag{}, parent);
}

CTrustSettingsFrame::CTrustSettingsFrame(const JobExtras& extras, SynchronizeTag, QWidget* parent)
    : QGroupBox(QStringLiteral("Trust"), parent), m_original(extras) {
  setObjectName(QStringLiteral("trust"));
  // AddDiskCheck fetches this layout through layout(), so it has to exist before that call.
  new QVBoxLayout(this);
  const std::string first = RememberedDiskText(extras, DISK_IDENTITY_FIRST_KEY);
  const std::string second = RememberedDiskText(extras, DISK_IDENTITY_KEY);
  QString text = NoDiskText();
  // One remembered disk is enough to show both lines, the other then reading "none remembered".
  // The second folder uses the same key that "Forget" removes along with the first folder's.
  if (!first.empty() || !second.empty()) {
    text = QStringLiteral("First folder: ") + QString::fromStdString(first.empty() ? "none remembered" : first) +
           QStringLiteral("\nSecond folder: ") + QString::fromStdString(second.empty() ? "none remembered" : second);
  }
  AddDiskCheck(extras, text, QStringLiteral("synchronize"));
}

// `noun` is the word put into the tooltips, and it also picks the caption: exactly "backup" gives
// the wording for a destination, anything else the one for two folders. The frame must already
// have its QVBoxLayout.
void CTrustSettingsFrame::AddDiskCheck(const JobExtras& extras, const QString& remembered, const QString& noun) {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  m_diskCheckLoaded = extras.GetBool(DISK_CHECK_KEY, false);
  m_diskCheck = new QCheckBox(noun == QLatin1String("backup")
                                  ? QStringLiteral("Check that the destination is the same disk each time")
                                  : QStringLiteral("Check that each folder is on the same disk each time"),
                              this);
  m_diskCheck->setObjectName(QStringLiteral("diskCheck"));
  m_diskCheck->setChecked(m_diskCheckLoaded);
  m_diskCheck->setToolTip(QStringLiteral("The disk of the first successful %1 is remembered; a later run on another "
                                         "disk (or on the empty mount folder of an unplugged one) is refused before "
                                         "anything is written.")
                              .arg(noun));
  layout->addWidget(m_diskCheck);
  auto* diskRow = new QHBoxLayout;
  m_disk = new QLabel(remembered, this);
  m_disk->setObjectName(QStringLiteral("rememberedDisk"));
  m_disk->setWordWrap(true);
  m_disk->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_forget = new QPushButton(QStringLiteral("Forget this disk"), this);
  m_forget->setObjectName(QStringLiteral("forgetDisk"));
  m_forget->setEnabled(extras.Has(DISK_IDENTITY_KEY) || extras.Has(DISK_IDENTITY_FIRST_KEY));
  m_forget->setToolTip(QStringLiteral("The next successful %1 remembers the disk it finds.").arg(noun));
  // A click only sets a flag and changes the display; the disk identities are removed in Store, so
  // cancelling keeps them. `noun` is captured by value because the parameter is a reference that
  // does not outlive this call.
  connect(m_forget, &QPushButton::clicked, this, [this, noun] {
    m_forgotten = true;
    m_disk->setText(QStringLiteral("Forgotten: the next successful %1 remembers its disk anew.").arg(noun));
    m_forget->setEnabled(false);
  });
  diskRow->addWidget(m_disk, 1);
  diskRow->addWidget(m_forget);
  layout->addLayout(diskRow);
}

// The day limit depends on the count limit, and the minimum on both. With "Keep only the newest"
// unticked, the other four controls are disabled even if the day box is ticked. Disabling changes
// no tick or number, so ticking again brings back the earlier choice.
void CTrustSettingsFrame::ApplyRetentionRule() {
  m_keep->setEnabled(m_retentionAllowed);
  m_keepCount->setEnabled(m_retentionAllowed && m_keep->isChecked());
  m_keepDays->setEnabled(m_retentionAllowed && m_keep->isChecked());
  const bool days = m_retentionAllowed && m_keep->isChecked() && m_keepDays->isChecked();
  m_days->setEnabled(days);
  m_minimum->setEnabled(days);
}

// While the box is disabled, Store ignores what it shows and puts the loaded encryption setting
// back. A synchronize frame has no such box, hence the test.
void CTrustSettingsFrame::SetEncryptionEnabled(bool enabled) {
  if (m_encryption) m_encryption->setEnabled(enabled);
}

// The values fill Retention by position, so they must follow the order of its members. Disabled
// controls are read too.
CTrustSettingsFrame::Retention CTrustSettingsFrame::RetentionShown() const {
  return {m_keep->isChecked(), m_keepCount->value(), m_keepDays->isChecked(), m_days->value(), m_minimum->value()};
}

// Puts a key back as text, so a value this frame cannot interpret survives unchanged. A key that
// was absent is removed rather than written with a default.
void CTrustSettingsFrame::Restore(JobExtras& extras, const char* key) const {
  if (m_original.Has(key)) extras.SetString(key, m_original.GetString(key));
  else extras.Remove(key);
}

void CTrustSettingsFrame::Store(JobExtras& extras) const {
  if (m_diskCheck->isChecked() != m_diskCheckLoaded) extras.SetBool(DISK_CHECK_KEY, m_diskCheck->isChecked());
  else Restore(extras, DISK_CHECK_KEY);
  // Without a click on "Forget", the identities are neither written nor put back: whatever
  // `extras` holds for them stays.
  if (m_forgotten) {
    extras.Remove(DISK_IDENTITY_KEY);
    extras.Remove(DISK_IDENTITY_FIRST_KEY);
  }
  if (!m_verify) return;  // a synchronize has only the disk check

  if (m_verify->isChecked() != m_verifyLoaded) extras.SetBool(VERIFY_ENABLED_KEY, m_verify->isChecked());
  else Restore(extras, VERIFY_ENABLED_KEY);

  const QString chosen = m_encryption->currentData().toString();
  // A new setting is written only if the box is enabled, the entry stands for a known kind and it
  // differs from what the job meant when loaded.
  if (m_encryption->isEnabled() && !chosen.isEmpty() && chosen != m_encryptionMeant)
    SetZipEncryption(extras, chosen == QLatin1String(ZIP_ENCRYPTION_VALUE_AES256) ? JobZipEncryption::Aes256
                                                                                  : JobZipEncryption::Traditional);
  else
    Restore(extras, JOB_EXTRA_ZIP_ENCRYPTION);

  const Retention shown = RetentionShown();
  // Compared as a whole: one changed control is enough to write the group anew from what is shown.
  if (!m_retentionAllowed || shown == m_retentionLoaded) {
    for (const char* key : {RETENTION_KEEP_KEY, RETENTION_DAYS_KEY, RETENTION_MINIMUM_KEY}) Restore(extras, key);
    return;
  }
  // Switching retention off removes the day limit and the minimum as well, so neither stays behind
  // without the count.
  if (!shown.on) {
    extras.Remove(RETENTION_KEEP_KEY);
    extras.Remove(RETENTION_DAYS_KEY);
    extras.Remove(RETENTION_MINIMUM_KEY);
    return;
  }
  extras.SetInteger(RETENTION_KEEP_KEY, shown.keep);
  // The minimum only qualifies the day limit, so the two are written or removed together.
  // Unticking the days of "10 backups, 30 days, at least 1" leaves only the count of 10.
  if (shown.daysOn) {
    extras.SetInteger(RETENTION_DAYS_KEY, shown.days);
    extras.SetInteger(RETENTION_MINIMUM_KEY, shown.minimum);
  } else {
    extras.Remove(RETENTION_DAYS_KEY);
    extras.Remove(RETENTION_MINIMUM_KEY);
  }
}
