// How the user is told of a failure that cannot be handed back as a value (a database file that
// cannot be opened, a password that cannot be kept). The desktop program shows each message in a
// message box with an OK button; the command-line runner, and by default the whole process, print
// it on standard error. Tests pass a reporter that records the texts.
#pragma once

#include <string>

class MessageReporter {
 public:
  virtual ~MessageReporter() = default;
  // Shows `text` and returns when it has been seen. Called from any thread (workers load files
  // too), so an implementation must hand the text to its own thread when it needs one.
  virtual void ShowMessage(const std::string& text) = 0;
};

// Prints each message and a line feed on standard error. Made on first use.
MessageReporter& StandardErrorReporter();
