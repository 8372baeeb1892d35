// One page of the job sheet. Every page follows one protocol: Load fills its controls from the
// record it edits (once, when first shown), Activate tells which wizard buttons it wants, Validate
// checks what was typed when it is left (showing the message and focusing the control at fault),
// and Store writes its controls back into the record. The pages edit the records they are given
// and never touch a file.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "store/job_records.h"

class JobExtras;
class Prompter;

// What the pages of one run of the editor edit and read.
struct JobEditing {
  JobSettingsRecord& settings;
  FileItemList& items;
  const OptionsRecord& options;
  Prompter& prompter;
  // Opens the help at a context number (the dialogs' Help buttons); may be empty.
  std::function<void(int context)> help = {};
  // The job's settings beyond its records (store/job_extras.h); null: the job has none to edit.
  JobExtras* extras = nullptr;
};

// The wizard buttons a page asks for when it becomes current.
enum WizardButton { WIZARD_BACK = 0x1, WIZARD_NEXT = 0x2, WIZARD_FINISH = 0x4, WIZARD_KEEP = -1 };

class CJobPage : public QWidget {
  Q_OBJECT
 public:
  CJobPage(JobEditing& editing, QWidget* parent = nullptr) : QWidget(parent), m_editing(editing) {}

  virtual QString Caption() const = 0;
  virtual void Load() = 0;
  // WIZARD_* flags, or WIZARD_KEEP to leave the buttons as the previous page set them.
  virtual int WizardButtons() const = 0;
  virtual bool Validate() = 0;
  virtual void Store() = 0;
  // In the wizard most pages store whenever they are left; one that stores only on Finish says so.
  virtual bool StoresWhenLeft() const { return true; }

  bool Loaded() const { return m_loaded; }
  // Load once.
  void EnsureLoaded() {
    if (m_loaded) return;
    m_loaded = true;
    Load();
  }

 protected:
  JobEditing& m_editing;

 private:
  bool m_loaded = false;
};
