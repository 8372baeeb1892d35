/*
 * Shows one tip at a time from a text file and remembers the place between runs in the "Tip" group
 * of an INI profile. The constructor hands the saved position and time stamp to the reader, saves
 * a changed stamp and shows the first tip. The destructor saves how far the reader got, however
 * the dialog was closed, while the start-up box is saved by the Close button alone. The profile is
 * opened afresh for each use and not kept as a member.
 */
#include "prefs/dialogs/tip_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/ui/icons.h"
#include "app/ui/prompter.h"
#include "platform/fs/program_folders.h"

namespace {

const char kNoTipsFile[] = "Tips file does not exist in the prescribed directory";
const char kTrouble[] = "Trouble reading the tips file";
const char kNoTip[] = "The tips file holds no tip.";

// QSettings cannot be copied; returning the unnamed object builds it directly in the caller's
// variable, which needs C++17.
QSettings Profile(const QString& path) { return QSettings(path, QSettings::IniFormat); }

}  // namespace

QString DefaultTipsPath() { return QString::fromStdString(GetTipsFile()); }

QString DefaultTipProfilePath() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // Only the last suffix is cut: a program file ostrana.bin gives ostrana.ini, and a.b.c gives
  // a.b.ini. A name with nothing before its only dot leaves an empty base, for which the fixed
  // name steps in.
  const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  return QDir(folder).filePath((name.isEmpty() ? QStringLiteral("ostrana") : name) + QStringLiteral(".ini"));
}

CTipOfTheDayDlg::CTipOfTheDayDlg(Prompter& prompter, const QString& tipsPath, const QString& profilePath,
                                 QWidget* parent)
    : QDialog(parent), m_prompter(prompter), m_profilePath(profilePath) {
  setWindowTitle(QStringLiteral("Tip of the Day"));
  setObjectName(QStringLiteral("tipOfTheDay"));

  auto* panel = new QWidget(this);
  // A plain child widget does not paint its palette's window colour unless told to. Both colours
  // are set, so the text stays black on white under a dark theme.
  panel->setAutoFillBackground(true);
  QPalette white = panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  panel->setPalette(white);
  auto* picture = new QLabel(panel);
  picture->setPixmap(ProgramIcon(QStringLiteral("tip")).pixmap(40, 53));
  picture->setFixedSize(40, 53);
  auto* heading = new QLabel(QStringLiteral("Did you know..."), panel);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  heading->setFont(bold);
  m_tip = new QLabel(panel);
  m_tip->setObjectName(QStringLiteral("tipText"));
  m_tip->setWordWrap(true);
  // Tips are shown literally; otherwise QLabel might take a tip containing tags for rich text.
  m_tip->setTextFormat(Qt::PlainText);
  m_tip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_tip->setMinimumSize(360, 110);
  m_tip->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* top = new QHBoxLayout;
  top->addWidget(picture);
  top->addWidget(heading, 1);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->addLayout(top);
  panelLayout->addWidget(m_tip, 1);

  m_showAtStartup = new QCheckBox(QStringLiteral("&Show Tips on StartUp"), this);
  m_showAtStartup->setObjectName(QStringLiteral("showTipsOnStartUp"));
  m_next = new QPushButton(QStringLiteral("&Next Tip"), this);
  m_next->setObjectName(QStringLiteral("nextTip"));
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("close"));
  close->setDefault(true);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_showAtStartup);
  bottom->addStretch(1);
  bottom->addWidget(m_next);
  bottom->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panel, 1);
  layout->addLayout(bottom);
  connect(m_next, &QPushButton::clicked, this, &CTipOfTheDayDlg::ShowNextTip);
  connect(close, &QPushButton::clicked, this, &CTipOfTheDayDlg::CloseWithBox);

  QSettings profile = Profile(m_profilePath);
  profile.beginGroup(QStringLiteral("Tip"));
  // The stored value is inverted: 0 means show the tips and anything else means do not. A profile
  // without the key reads as 0, so the box starts checked. CloseWithBox writes with the same
  // inversion.
  m_showAtStartup->setChecked(profile.value(QStringLiteral("StartUp"), 0).toInt() == 0);
  TipPlace place;
  place.nFilePos = profile.value(QStringLiteral("FilePos"), 0).toLongLong();
  place.timeStamp = profile.value(QStringLiteral("TimeStamp")).toString().toStdString();
  // Open may change the stamp in place, so the old one is kept to write the profile only when it
  // differs.
  const std::string before = place.timeStamp;
  switch (m_reader.Open(tipsPath.toStdString(), place)) {
    case CTipReader::Opened::Missing:
      m_tip->setText(QString::fromLatin1(kNoTipsFile));
      // With no file there is nothing to step to. The message stands in the tip's own label, no
      // box is shown, and the profile is left untouched.
      m_next->setEnabled(false);
      return;
    case CTipReader::Opened::Unreachable:
      if (place.timeStamp != before) profile.setValue(QStringLiteral("TimeStamp"), QString::fromStdString(place.timeStamp));
      m_prompter.Tell(this, QString::fromLatin1(kTrouble), Prompter::Icon::Warning);
      // Next Tip stays enabled here, unlike for a missing file, so the user can try again. The
      // group still open ends with the local profile object.
      return;
    case CTipReader::Opened::Ready: break;
  }
  if (place.timeStamp != before) profile.setValue(QStringLiteral("TimeStamp"), QString::fromStdString(place.timeStamp));
  profile.endGroup();
  ShowNextTip();
}

CTipOfTheDayDlg::~CTipOfTheDayDlg() {
  const int64_t position = m_reader.Position();
  // A negative position leaves the saved place as it was.
  if (position < 0) return;
  QSettings profile = Profile(m_profilePath);
  // "Tip/FilePos" is the same key that the constructor reads as FilePos inside the group Tip.
  profile.setValue(QStringLiteral("Tip/FilePos"), static_cast<qlonglong>(position));
}

QString CTipOfTheDayDlg::TipText() const { return m_tip->text(); }

// Changes the box on screen only; the profile follows when Close is pressed.
void CTipOfTheDayDlg::ShowBoxAs(bool showAtStartup) { m_showAtStartup->setChecked(showAtStartup); }

bool CTipOfTheDayDlg::ShowAtStartup() const { return m_showAtStartup->isChecked(); }

void CTipOfTheDayDlg::ShowNextTip() {
  std::string tip;
  switch (m_reader.NextTip(tip)) {
    case CTipReader::Next::Tip: m_tip->setText(QString::fromStdString(tip)); break;
    case CTipReader::Next::NoTip: m_tip->setText(QString::fromLatin1(kNoTip)); break;
    // The label keeps the previous tip when reading fails, as only the message box reports it.
    case CTipReader::Next::Trouble: m_prompter.Tell(this, QString::fromLatin1(kTrouble), Prompter::Icon::Warning); break;
  }
}

// Leaving by Escape or the window frame bypasses this method, so a changed box is then not saved.
void CTipOfTheDayDlg::CloseWithBox() {
  QSettings profile = Profile(m_profilePath);
  profile.setValue(QStringLiteral("Tip/StartUp"), m_showAtStartup->isChecked() ? 0 : 1);
  m_closedWithClose = true;
  accept();
}
