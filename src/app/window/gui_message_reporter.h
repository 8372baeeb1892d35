// The store's messages shown in message boxes on the GUI thread, whichever thread reports them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/services/message_reporter.h"

class CNoticeLoop;
class Prompter;
class QWidget;

class CGuiMessageReporter : public MessageReporter {
 public:
  // Made on the GUI thread; `parent` is the window the boxes belong to (may be null).
  CGuiMessageReporter(Prompter& prompter, QWidget* parent);

  // The loop through which other threads reach the GUI thread: the core's notices, which the GUI
  // thread handles in its event loop and also while it waits for the pool at shut-down (a blocking
  // Qt call would wait forever then). Null: messages from other threads go to standard error.
  // Clear it before the loop goes, once nothing that reports through it is left waiting.
  void SetNoticeLoop(CNoticeLoop* loop);

  // On the GUI thread: the box at once. Elsewhere: the box through the notice loop; returns once
  // it was closed.
  void ShowMessage(const std::string& text) override;

 private:
  void Show(const std::string& text);

  Prompter& m_prompter;
  QWidget* m_parent;
  const std::thread::id m_guiThread;
  std::atomic<CNoticeLoop*> m_loop{nullptr};
};
