// A Prompter for window tests: records what the window asked and answers with what the test chose.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>

#include "app/ui/prompter.h"

class RecordingPrompter : public Prompter {
 public:
  // Every text shown or asked, in order.
  QStringList texts;
  // The answers to the next questions, in order; Answer::No when none is left.
  std::deque<Answer> answers;
  // The paths the next file dialogs return, in order; empty (cancelled) when none is left.
  std::deque<QString> paths;
  QStringList dialogTitles;

  void Tell(QWidget*, const QString& text, Icon = Icon::Information) override { texts << text; }
  Answer Ask(QWidget*, const QString& text, Buttons, Answer, Icon = Icon::Question) override {
    texts << text;
    return Next(answers, Answer::No);
  }
  QString SaveFileName(QWidget*, const QString& title, const QString&, const QString&) override {
    return Path(title);
  }
  QString OpenFileName(QWidget*, const QString& title, const QString&, const QString&) override {
    return Path(title);
  }
  QString FolderName(QWidget*, const QString& title, const QString&) override { return Path(title); }

 private:
  template <typename T>
  static T Next(std::deque<T>& queue, T otherwise) {
    if (queue.empty()) return otherwise;
    T front = queue.front();
    queue.pop_front();
    return front;
  }
  QString Path(const QString& title) {
    dialogTitles << title;
    return Next(paths, QString());
  }
};
