// The "Folders & Files" page of a restore job: the files of the backup as a tree grouped by the
// folder they are stored in, each file showing where it is restored to. Ticks and edits change the
// job's item list at once; the page has nothing to store.
#pragma once

#include <QHash>
#include <QString>

#include "editor/job_page.h"

class QTreeWidget;
class QTreeWidgetItem;

class CJobFileRestore : public CJobPage {
  Q_OBJECT
 public:
  explicit CJobFileRestore(JobEditing& editing, QWidget* parent = nullptr);
  QString Caption() const override { return QStringLiteral("Folders & Files"); }
  void Load() override;
  int WizardButtons() const override { return WIZARD_KEEP; }
  bool Validate() override { return true; }
  void Store() override {}

  QTreeWidget* Tree() const { return m_tree; }
  // "Edit" (or a double click) on the selected node.
  void EditSelected();

 private:
  struct Parts {
    QString restoreAs;
    QString storedAs;
  };
  Parts PartsOf(int index) const;
  void SetParts(int index, const QString& restoreAs, const QString& storedAs);
  void BuildTree();
  void Ticked(QTreeWidgetItem* node);
  void ShowFolderState(QTreeWidgetItem* folder);
  void EditFile(QTreeWidgetItem* node, int index);
  void EditFolder(QTreeWidgetItem* folder);

  QTreeWidget* m_tree = nullptr;
  bool m_updating = false;
};
