// The Email page: the mail server, the login, the message's addresses and subject, and a test mail
// sent off the GUI thread, so that a server that never answers cannot freeze the window.
#pragma once

#include <chrono>
#include <memory>

#include "prefs/dialogs/option_page.h"
#include "prefs/option_rules.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTimer;
class Prompter;

class COptionEmail : public COptionPage {
  Q_OBJECT
 public:
  // `options` is the record that "Send test email" stores into (under the options lock) before
  // sending; `timeout` bounds each wait for the server.
  COptionEmail(Prompter& prompter, OptionsRecord& options, std::chrono::milliseconds timeout,
               QWidget* parent = nullptr);
  ~COptionEmail() override;
  void Load(const OptionsRecord& options) override;
  bool Validate() override;
  void Store(OptionsRecord& options) override;

  // Sends the test mail (after the page's checks and its Store); the result box follows when the
  // sender has finished. True while a test mail is under way.
  void SendTestEmail();
  bool Sending() const { return m_sending; }

 signals:
  // The test mail's result box was closed.
  void TestEmailDone();

 private:
  EmailPageValues Values() const;
  void ApplyLoginRule();
  void ShowTestResult(bool sent, const QString& text);

  Prompter& m_prompter;
  OptionsRecord& m_options;
  std::chrono::milliseconds m_timeout;
  bool m_sending = false;
  // What the sending thread hands back; the page looks at it on a timer of the GUI thread, so the
  // thread touches nothing of Qt and may outlive the page.
  struct TestMail;
  std::shared_ptr<TestMail> m_testMail;
  QTimer* m_poll = nullptr;
  QGroupBox* m_server = nullptr;
  QLineEdit* m_smtp = nullptr;
  QLineEdit* m_port = nullptr;
  QComboBox* m_login = nullptr;
  QLineEdit* m_user = nullptr;
  QLineEdit* m_password = nullptr;
  QLineEdit* m_from = nullptr;
  QLineEdit* m_to = nullptr;
  QLineEdit* m_subject = nullptr;
  QPushButton* m_test = nullptr;
};
