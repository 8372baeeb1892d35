/*
 * Shows the mail part of the options record, checks and stores it, and sends a test mail with the
 * stored values. The test runs on a detached thread that gets its own copy of the record and
 * reports through a shared, mutex-guarded state. A GUI timer polls that state and queues the
 * result box once the thread is done. m_sending spans the time from the click to the result and
 * guards the disabled button and the application-wide wait cursor, both of which have to be undone
 * exactly once.
 */
#include "prefs/dialogs/option_email_page.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>
#include <thread>

#include "app/ui/prompter.h"
#include "engine/mail/mail_sender.h"
#include "store/options_lock.h"

namespace {

constexpr int kMaxEdit = 259;

QLineEdit* Edit(const QString& name, const QString& tip, QWidget* parent, int maxLength = kMaxEdit) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  if (!tip.isEmpty()) edit->setToolTip(tip);
  edit->setMaxLength(maxLength);
  return edit;
}

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

// The mail sender's login codes for the list's entries; no entry chosen sends without a login.
int LoginCode(int index) {
  // The list index is not the code: "Secure login" is entry 1 but code 2, "Plain text login" is
  // entry 2 but code 3. Both "None" (0) and no selection (-1) fall to the default. Reordering the
  // list means changing this switch, Load's indexes and ApplyLoginRule.
  switch (index) {
    case 1: return 2;
    case 2: return 3;
    default: return 0;
  }
}

// `text` with every occurrence of `secret` masked.
std::string Masked(std::string text, const std::string& secret) {
  // An empty secret matches at every position, so the loop below would insert masks without end.
  if (secret.empty()) return text;
  // The search goes on behind the eight asterisks just written, so a secret that itself consists
  // of asterisks cannot match its own mask for ever. With secret "ab", "xabyab" first becomes
  // "x********yab", and the next search starts at 9 and finds the second one at 10.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
    text.replace(at, secret.size(), "********");
  return text;
}

std::string Trimmed(const std::string& text) {
  // Only spaces are cut, not tabs. For "  a b " the first kept character is at 2 and the last at
  // 4, so three characters, "a b", remain. Text of nothing but spaces gives an empty string.
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

COptionEmail::COptionEmail(Prompter& prompter, OptionsRecord& options, std::chrono::milliseconds timeout,
                           QWidget* parent)
    : COptionPage(parent), m_prompter(prompter), m_options(options), m_timeout(timeout) {
  setObjectName(QStringLiteral("emailPage"));
  m_server = new QGroupBox(QStringLiteral("Mail Server"), this);
  m_server->setObjectName(QStringLiteral("mailServer"));
  // Qt disables the children of an unchecked checkable group box, so switching the mail server off
  // also greys the test button, which is a child of the box for that reason.
  m_server->setCheckable(true);
  m_smtp = Edit(QStringLiteral("smtpServer"), QStringLiteral("Outgoing SMTP server "), m_server);
  m_port = Edit(QStringLiteral("smtpPort"), QStringLiteral("SMTP Listing port number "), m_server, 5);
  m_port->setValidator(new QIntValidator(0, 99999, m_port));
  m_port->setMaximumWidth(80);
  m_login = new QComboBox(m_server);
  m_login->setObjectName(QStringLiteral("loginType"));
  m_login->setToolTip(QStringLiteral("Login Authentication type "));
  m_login->addItems({QStringLiteral("None"), QStringLiteral("Secure login"), QStringLiteral("Plain text login")});
  m_user = Edit(QStringLiteral("userName"), QStringLiteral("Account Name "), m_server);
  m_password = Edit(QStringLiteral("password"), QStringLiteral("Account Password "), m_server);
  m_password->setEchoMode(QLineEdit::Password);
  m_from = Edit(QStringLiteral("from"), QString(), m_server);
  m_to = Edit(QStringLiteral("to"), QString(), m_server);
  m_subject = Edit(QStringLiteral("subject"), QString(), m_server);
  m_test = new QPushButton(QStringLiteral("Send test email"), m_server);
  m_test->setObjectName(QStringLiteral("sendTestEmail"));

  auto* form = new QFormLayout(m_server);
  form->addRow(QStringLiteral("SMTP"), m_smtp);
  form->addRow(QStringLiteral("Port"), m_port);
  form->addRow(QStringLiteral("Login Type"), m_login);
  form->addRow(QStringLiteral("User Name"), m_user);
  form->addRow(QStringLiteral("Password"), m_password);
  auto* line = new QFrame(m_server);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  form->addRow(line);
  form->addRow(QStringLiteral("From"), m_from);
  form->addRow(QStringLiteral("To"), m_to);
  form->addRow(QStringLiteral("Subject"), m_subject);
  auto* testRow = new QHBoxLayout;
  testRow->addWidget(m_test);
  testRow->addStretch(1);
  form->addRow(QString(), testRow);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Specify your mail server and email information."), this));
  layout->addWidget(m_server, 1);
  // Connected after the entries were added, so filling the list does not call the slot while the
  // page is still being built.
  connect(m_login, &QComboBox::currentIndexChanged, this, &COptionEmail::ApplyLoginRule);
  connect(m_test, &QPushButton::clicked, this, &COptionEmail::SendTestEmail);
}

// Owned jointly by the page and the sending thread through a shared_ptr, so it lasts as long as
// either needs it. The mutex guards the other three fields; sent and text have their final values
// once done is true.
struct COptionEmail::TestMail {
  std::mutex mutex;
  bool done = false;
  bool sent = false;
  std::string text;
};

COptionEmail::~COptionEmail() {
  // A test mail still under way ends on its own and tells nobody.
  if (m_sending) QApplication::restoreOverrideCursor();
}

void COptionEmail::ApplyLoginRule() {
  const bool login = m_login->currentIndex() != 0;
  m_user->setEnabled(login);
  m_password->setEnabled(login);
}

void COptionEmail::Load(const OptionsRecord& options) {
  m_server->setChecked(options.dwMailFlags & MAIL_ENABLED);
  // With none of the three login flags the list shows no selection. If several are set, the first
  // one tested wins, so MAIL_LOGIN_NONE beats the others.
  int index = -1;
  if (options.dwMailFlags & MAIL_LOGIN_NONE) index = 0;
  else if (options.dwMailFlags & MAIL_LOGIN_SECURE) index = 1;
  else if (options.dwMailFlags & MAIL_LOGIN_PLAIN) index = 2;
  m_login->setCurrentIndex(index);
  m_smtp->setText(QString::fromStdString(std::string(FieldText(options.szSmtpServer))));
  m_port->setText(QString::number(options.nSmtpPort));
  m_user->setText(QString::fromStdString(std::string(FieldText(options.szMailUser))));
  m_password->setText(QString::fromStdString(std::string(FieldText(options.szMailPassword))));
  m_from->setText(QString::fromStdString(std::string(FieldText(options.szMailFrom))));
  m_to->setText(QString::fromStdString(std::string(FieldText(options.szMailTo))));
  m_subject->setText(QString::fromStdString(std::string(FieldText(options.szMailSubject))));
  // Needed although the list's signal is connected: currentIndexChanged is not emitted when the
  // index stays the same, as when a new page already at entry 0 loads "None".
  ApplyLoginRule();
}

EmailPageValues COptionEmail::Values() const {
  EmailPageValues v;
  v.mailServer = m_server->isChecked();
  v.server = Text(m_smtp);
  v.port = Text(m_port);
  v.loginIndex = m_login->currentIndex();
  v.user = Text(m_user);
  v.password = Text(m_password);
  v.from = Text(m_from);
  v.to = Text(m_to);
  v.subject = Text(m_subject);
  return v;
}

bool COptionEmail::Validate() {
  const EmailProblem problem = EmailPageProblem(Values());
  if (problem.text.empty()) return true;
  m_prompter.Tell(this, QString::fromStdString(problem.text), Prompter::Icon::Warning);
  // Indexed by the number of the problem's field, so the order here must follow that enumeration.
  // Entry 0 is null for a problem that belongs to no edit; then only the message is shown.
  QLineEdit* const edits[] = {nullptr, m_smtp, m_port, m_user, m_password, m_from, m_to, m_subject};
  if (QLineEdit* edit = edits[static_cast<int>(problem.field)]) {
    edit->setFocus();
    edit->selectAll();
  }
  return false;
}

// Takes no lock itself; both the sheet and SendTestEmail call it with OptionsLock held. The
// password alone loses its outer spaces, so the record may differ from what the edit still shows.
void COptionEmail::Store(OptionsRecord& options) {
  const EmailPageValues v = Values();
  options.dwMailFlags = MailFlagsOf(v);
  SetFieldText(options.szSmtpServer, v.server);
  SetFieldText(options.szMailUser, v.user);
  SetFieldText(options.szMailPassword, Trimmed(v.password));
  SetFieldText(options.szMailFrom, v.from);
  SetFieldText(options.szMailTo, v.to);
  SetFieldText(options.szMailSubject, v.subject);
  options.nSmtpPort = static_cast<uint32_t>(LeadingNumber(v.port, 5));
}

void COptionEmail::SendTestEmail() {
  // Validate may put up a message box, so it runs before the lock is taken.
  if (m_sending || !Validate()) return;
  OptionsRecord copy;
  {
    std::lock_guard<std::mutex> lock(OptionsLock());
    Store(m_options);
    // The thread works from this copy, so later edits of the page or the record do not affect a
    // mail under way, and the lock is not held while waiting for the server.
    copy = m_options;
  }
  m_sending = true;
  m_test->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Widgets may be read on the GUI thread only, so the login code and the timeout are fetched here
  // and passed to the thread by value.
  const int login = LoginCode(m_login->currentIndex());
  const std::chrono::milliseconds timeout = m_timeout;
  auto state = std::make_shared<TestMail>();
  m_testMail = state;
  // The timer is made on the first test and reused. Its handler goes through m_testMail, not a
  // captured state, so that each later test is polled through its own new state.
  if (!m_poll) {
    m_poll = new QTimer(this);
    m_poll->setInterval(50);
    connect(m_poll, &QTimer::timeout, this, [this] {
      std::lock_guard<std::mutex> lock(m_testMail->mutex);
      if (!m_testMail->done) return;
      m_poll->stop();
      const bool sent = m_testMail->sent;
      const QString text = QString::fromStdString(m_testMail->text);
      // The handler still holds the state's mutex here. Queuing the call lets the handler return
      // and unlock before the message box opens, and the queued call is dropped if the page is
      // destroyed first.
      QMetaObject::invokeMethod(this, [this, sent, text] { ShowTestResult(sent, text); }, Qt::QueuedConnection);
    });
  }
  m_poll->start();
  std::thread([copy, login, timeout, state] {
    SmtpClientOptions options;
    options.responseTimeout = timeout;
    CMailSender sender(options);
    sender.BuildMessage("", FieldText(copy.szMailFrom), FieldText(copy.szMailTo), FieldText(copy.szMailSubject),
                        "Ostrana email test verification message.", "utf-8");
    std::string outcome;
    const std::string password(FieldText(copy.szMailPassword));
    const int result = sender.Send(std::string(FieldText(copy.szSmtpServer)), login,
                                   std::string(FieldText(copy.szMailUser)), password,
                                   static_cast<int>(copy.nSmtpPort), outcome);
    const bool sent = result == SEND_MAIL_SENT;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->sent = sent;
    // A failure text includes the server's last response, which might repeat the password, so
    // plain occurrences are masked before the text reaches the page.
    state->text = sent ? outcome : Masked(outcome + "\n" + sender.LastResponse(), password);
    state->done = true;
  }).detach();
}

void COptionEmail::ShowTestResult(bool sent, const QString& text) {
  // Everything is reset before the box opens, so the user sees a normal cursor, and the destructor
  // will not restore the cursor a second time.
  m_sending = false;
  QApplication::restoreOverrideCursor();
  m_test->setEnabled(true);
  m_prompter.Tell(this, text, sent ? Prompter::Icon::None : Prompter::Icon::Error);
  emit TestEmailDone();
}
