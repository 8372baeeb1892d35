// The "Trust" frame of a backup's Advanced Settings: whether the backup is read back and checked,
// how its ZIP entries are encrypted, whether the destination must be the same disk each time (and
// the disk remembered for it), and how many older backups are kept. It edits the job's extras
// (store/job_extras.h); the keys are those of engine/backup/backup_verify.h,
// store/zip_encryption_setting.h, engine/run/destination_identity.h and
// engine/backup/backup_retention.h.
#pragma once

#include <QGroupBox>

#include "store/job_extras.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

class CTrustSettingsFrame : public QGroupBox {
  Q_OBJECT
 public:
  // What the frame shows comes from `extras`. `passwordProtected`: the job's archives have a
  // password now (a missing encryption key then means traditional, what such a job writes).
  // `stamped`: the backup's names carry a time stamp, so there are older backups to delete;
  // `incremental`: each backup holds only what changed, so none may be deleted.
  CTrustSettingsFrame(const JobExtras& extras, bool passwordProtected, bool stamped, bool incremental,
                      QWidget* parent = nullptr);
  // The frame of a synchronize: only the disk check, with the disks of both of its folders.
  static CTrustSettingsFrame* ForSynchronize(const JobExtras& extras, QWidget* parent = nullptr);

  // The encryption choice counts only while the archives get a password.
  void SetEncryptionEnabled(bool enabled);
  // Writes into `extras` each option whose controls were changed since they were filled; an option
  // left alone (a value this program could not read included) keeps what it held then, also when
  // an earlier Store (a wizard page left twice) wrote another value.
  void Store(JobExtras& extras) const;

 private:
  struct Retention {
    bool on = false;
    int keep = 0;
    bool daysOn = false;
    int days = 0;
    int minimum = 0;
    bool operator==(const Retention&) const = default;
  };
  struct SynchronizeTag {};
  CTrustSettingsFrame(const JobExtras& extras, SynchronizeTag, QWidget* parent);
  void AddDiskCheck(const JobExtras& extras, const QString& remembered, const QString& noun);
  Retention RetentionShown() const;
  void ApplyRetentionRule();
  // Gives `key` of `extras` back the value it had when the frame was filled (or none).
  void Restore(JobExtras& extras, const char* key) const;

  JobExtras m_original;
  QCheckBox* m_verify = nullptr;
  bool m_verifyLoaded = false;
  QComboBox* m_encryption = nullptr;
  QString m_encryptionMeant;  // the value the job uses now: aes256, traditional, or "" (unknown)
  QCheckBox* m_diskCheck = nullptr;
  bool m_diskCheckLoaded = false;
  QLabel* m_disk = nullptr;
  QPushButton* m_forget = nullptr;
  bool m_forgotten = false;
  bool m_retentionAllowed = false;
  QCheckBox* m_keep = nullptr;
  QSpinBox* m_keepCount = nullptr;
  QCheckBox* m_keepDays = nullptr;
  QSpinBox* m_days = nullptr;
  QSpinBox* m_minimum = nullptr;
  Retention m_retentionLoaded;
};
