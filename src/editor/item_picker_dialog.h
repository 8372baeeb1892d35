// The picker of the File List page: a tree of the file system with a check box on every folder and
// file (hidden ones too), loaded folder by folder off the GUI thread as the user opens them. What
// the user ticks is collected in the order ticked; OK hands the list and "Include Sub-folders" to
// the page.
#pragma once

#include <QDialog>
#include <QFileSystemModel>
#include <QSet>
#include <QStringList>

class QCheckBox;
class QPushButton;
class QTreeView;
class Prompter;

// The file system with a check box on every entry; the boxes are kept by path, so they survive
// folders being closed and read again. Entries are listed as the program lists folders: hidden
// ones included, sockets, FIFOs and device nodes left out.
class CItemPickerModel : public QFileSystemModel {
  Q_OBJECT
 public:
  explicit CItemPickerModel(QObject* parent = nullptr);
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 signals:
  // `path` as the program writes it: a folder's with a trailing "/".
  void Ticked(const QString& path, bool checked);

 private:
  QSet<QString> m_checked;  // filePath() of the ticked entries
};

class CItemPickerDlg : public QDialog {
  Q_OBJECT
 public:
  // `startPath` is selected and shown when the dialog opens (the nearest folder above it that
  // exists when it does not; the home folder when it is empty).
  CItemPickerDlg(bool include, const QString& startPath, bool includeSubfolders, Prompter& prompter,
                 QWidget* parent = nullptr);

  // The ticked paths in the order ticked, a folder's with a trailing "/"; an entry ticked and
  // cleared again is gone.
  QStringList ChosenPaths() const;
  bool IncludeSubfolders() const;

  QTreeView* Tree() const { return m_tree; }
  CItemPickerModel* Model() const { return m_model; }
  // The entry the dialog opened on.
  const QString& StartEntry() const { return m_startEntry; }
  // The path of the selected entry, a folder's with a trailing "/"; empty when none is.
  QString SelectedPath() const;
  // What the "Properties..." button shows for `path`.
  static QString PropertiesText(const QString& path);

 private:
  void ShowProperties();
  void Reveal();

  Prompter& m_prompter;
  CItemPickerModel* m_model = nullptr;
  QTreeView* m_tree = nullptr;
  QCheckBox* m_subfolders = nullptr;
  QString m_startEntry;
  // Ticked paths in order; a cleared one becomes empty, as later ticks keep their places.
  QStringList m_chosen;
};
