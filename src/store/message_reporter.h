// How the store tells the user about a failure it cannot hand back as a value (a database file
// that cannot be opened, a password that cannot be kept). The GUI shows each message in a message
// box with an OK button; the command-line runner and, by default, the whole process print it on
// standard error. Tests install a reporter that records the texts.
#pragma once

#include <string>

class MessageReporter {
 public:
  virtual ~MessageReporter() = default;
  // Shows `text` and returns when it has been seen. Called from any thread (workers load files
  // too), so an implementation must hand the text to its own thread when it needs one.
  virtual void ShowMessage(const std::string& text) = 0;
};

// The reporter that messages go to now.
MessageReporter& CurrentMessageReporter();
// Puts `reporter` in place for the whole process (nullptr: back to standard error). The reporter
// must outlive its use; set it before other threads start reporting.
void SetMessageReporter(MessageReporter* reporter);
// CurrentMessageReporter().ShowMessage(text).
void ShowMessage(const std::string& text);

// Installs a reporter for the life of the object and puts the previous one back afterwards.
class ScopedMessageReporter {
 public:
  explicit ScopedMessageReporter(MessageReporter& reporter);
  ~ScopedMessageReporter();
  ScopedMessageReporter(const ScopedMessageReporter&) = delete;
  ScopedMessageReporter& operator=(const ScopedMessageReporter&) = delete;

 private:
  MessageReporter* m_previous;
};
