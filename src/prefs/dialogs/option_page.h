// One page of the preferences sheet: it copies the options record's fields into its widgets
// (Load), checks what was typed (Validate: shows the message and focuses the control at fault),
// and copies the widgets back (Store). The sheet calls Store under the options lock, so Store
// touches nothing but the record.
#pragma once

#include <QWidget>

#include "store/job_records.h"

class COptionPage : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void Load(const OptionsRecord& options) = 0;
  virtual bool Validate() = 0;
  virtual void Store(OptionsRecord& options) = 0;
  // What storing changes outside the record (files), after Store and outside the lock.
  virtual void AfterStore(const OptionsRecord&) {}
};
