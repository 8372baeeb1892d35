// The desktop program's windows, its message boxes, questions and file dialogs: every window asks
// the user through one Prompter, so that a test can answer in its place (tests/app/support has a
// recording one) and no modal dialog ever blocks a test.
#pragma once

#include <QString>

class QWidget;

class Prompter {
 public:
  enum class Answer { Ok, Yes, No, Cancel };
  enum class Buttons { YesNo, YesNoCancel };
  enum class Icon { None, Information, Warning, Error, Question };

  virtual ~Prompter() = default;

  // A message box with an OK button; returns when it was closed.
  virtual void Tell(QWidget* parent, const QString& text, Icon icon = Icon::Information) = 0;
  // A question; `preferred` is the default button. Closing the box answers No (YesNo) or Cancel.
  virtual Answer Ask(QWidget* parent, const QString& text, Buttons buttons, Answer preferred,
                     Icon icon = Icon::Question) = 0;

  // File dialogs; an empty result is a cancelled dialog. `filter` in Qt's form ("LOG Files (*.log)").
  // SaveFileName asks before an existing file is replaced.
  virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& folder,
                               const QString& filter) = 0;
  virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& folder,
                               const QString& filter) = 0;
  virtual QString FolderName(QWidget* parent, const QString& title, const QString& folder) = 0;
};

// Real message boxes (caption "Ostrana") and the desktop's file dialogs.
class QtPrompter : public Prompter {
 public:
  void Tell(QWidget* parent, const QString& text, Icon icon = Icon::Information) override;
  Answer Ask(QWidget* parent, const QString& text, Buttons buttons, Answer preferred,
             Icon icon = Icon::Question) override;
  QString SaveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) override;
  QString OpenFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) override;
  QString FolderName(QWidget* parent, const QString& title, const QString& folder) override;
};
