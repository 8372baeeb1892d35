// The "File List" page of a backup job: the folders and files to include in the backup and those
// to exclude. It edits the item list in place, at the moment of each action (add, remove, toggle),
// and stores nothing in the settings record. Rows find their items by path: a row's item is the
// first item whose path equals the row's text.
#pragma once

#include <functional>

#include "editor/job_page.h"

class CItemPickerDlg;
class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

class CJobFiles : public CJobPage {
  Q_OBJECT
 public:
  // The row data that holds a row's picture index (ItemPicture).
  static constexpr int PictureRole = Qt::UserRole;

  explicit CJobFiles(JobEditing& editing, QWidget* parent = nullptr);
  QString Caption() const override { return QStringLiteral("File List"); }
  void Load() override;
  int WizardButtons() const override { return WIZARD_BACK | WIZARD_NEXT; }
  bool Validate() override;
  void Store() override {}

  // Shows the picker and tells whether it ended with OK. The page shows it as a modal dialog;
  // a test answers in its place.
  using PickerRunner = std::function<bool(CItemPickerDlg&)>;
  void SetPickerRunner(PickerRunner run) { m_runPicker = std::move(run); }

  // "Include Items..." / "Exclude Items...": the Template's text, or the picker when it is empty
  // (with "Include Sub-folders" preset to `subfolders`).
  void AddItems(bool include, bool subfolders = false);
  // "Remove Items" and the Delete key.
  void RemoveSelectedItems();
  // The context menu's two operations on every selected row.
  void ToggleInclude();
  void ToggleSubfolders();
  // Paths dropped on the page, in their order.
  void AddDroppedPaths(const QStringList& paths);
  // The context menu for the rows selected now; the caller owns it.
  QMenu* MakeContextMenu(QWidget* parent);

  QTreeWidget* List() const { return m_list; }
  QLineEdit* Template() const { return m_template; }
  const QString& RememberedFolder() const { return m_rememberedFolder; }
  int RememberedRow() const { return m_rememberedRow; }

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Adds `item` as the last row and the last item, unless a row shows its path already (then the
  // duplicate message unless `silent`). True when it was added.
  bool Offer(const FileItem& item, bool silent);
  QTreeWidgetItem* AddRow(const FileItem& item);
  void ShowPicture(QTreeWidgetItem* row, uint32_t dwFlags);
  int RowOf(QTreeWidgetItem* row) const;
  // The selected rows in list order.
  QList<QTreeWidgetItem*> SelectedRows() const;
  void SelectRow(int index);
  // After a remove or a toggle: the row before the first selected one is remembered.
  void RememberRowBefore(int firstSelected);
  void Refuse(const QString& message, QWidget* focus);

  QTreeWidget* m_list = nullptr;
  QLineEdit* m_template = nullptr;
  QString m_rememberedFolder;
  int m_rememberedRow = 0;
  PickerRunner m_runPicker;
};
