/*
 * Brings a message from any thread to a box on the GUI thread, which is taken to be the thread
 * that constructs the object. Other threads post a task to the notice loop and block until it has
 * run.
 */
#include "app/window/gui_message_reporter.h"

#include <QString>
#include <memory>

#include "app/dispatch/notice_loop.h"
#include "app/ui/prompter.h"

CGuiMessageReporter::CGuiMessageReporter(Prompter& prompter, QWidget* parent)
    : m_prompter(prompter), m_parent(parent), m_guiThread(std::this_thread::get_id()) {}

void CGuiMessageReporter::SetNoticeLoop(CNoticeLoop* loop) { m_loop = loop; }

void CGuiMessageReporter::Show(const std::string& text) {
  try {
    m_prompter.Tell(m_parent, QString::fromStdString(text), Prompter::Icon::Warning);
  } catch (...) {
    // A box that cannot be shown must not take the caller down.
  }
}

void CGuiMessageReporter::ShowMessage(const std::string& text) {
  if (std::this_thread::get_id() == m_guiThread) {
    Show(text);
    return;
  }
  CNoticeLoop* loop = m_loop.load();
  if (!loop) {
    StandardErrorReporter().ShowMessage(text);
    return;
  }
  struct Waiter {
    std::mutex mutex;
    std::condition_variable shown;
    bool done = false;
  };
  // Owned by both the waiting thread and the task: the waiter may wake and return before the task
  // has finished notify_all, which still needs the condition variable.
  auto waiter = std::make_shared<Waiter>();
  loop->PostTask([this, waiter, text] {
    Show(text);
    {
      std::lock_guard<std::mutex> lock(waiter->mutex);
      waiter->done = true;
    }
    waiter->shown.notify_all();
  });
  std::unique_lock<std::mutex> lock(waiter->mutex);
  waiter->shown.wait(lock, [&] { return waiter->done; });
}
