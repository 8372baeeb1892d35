/*
 * Finds the manual and the support address and hands them to the desktop's browser. Each opener
 * builds its URL, stops with a warning box when that URL is unusable, and warns again when openUrl
 * reports a failure. The support address is read from the settings at each call.
 */
#include "app/window/help_links.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "app/ui/prompter.h"
#include "platform/fs/program_folders.h"

namespace {

const char kManualMissing[] = "The Ostrana manual was not found. It is installed with the program under "
                              "share/doc/ostrana/manual.";
const char kNoBrowser[] = "No web browser could be started for ";
const char kBadAddress[] = "The support address in the settings is not a web address: ";

}  // namespace

QUrl ManualUrl(const QString& executableFolder, const QString& anchor) {
  const QString path = QString::fromStdString(ManualFileFor(executableFolder.toStdString()));
  if (!QFileInfo(path).isFile()) return {};
  // fromLocalFile treats the whole string as a path and would escape a "#" in it, so the anchor is
  // added afterwards as the URL's fragment.
  QUrl url = QUrl::fromLocalFile(path);
  if (!anchor.isEmpty()) url.setFragment(anchor);
  return url;
}

QString SupportAddress() {
  QSettings settings(QStringLiteral("Merrowby"), QStringLiteral("Ostrana"));
  const QString address = settings.value(QLatin1String(SUPPORT_ADDRESS_KEY)).toString().trimmed();
  // A setting of nothing but blanks has been trimmed to an empty string and gets the default too.
  return address.isEmpty() ? QString::fromLatin1(DEFAULT_SUPPORT_ADDRESS) : address;
}

bool IsWebAddress(const QUrl& url) {
  // The scheme alone is not enough: "https:page" has an accepted scheme but no host, and is
  // refused.
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

void OpenManual(Prompter& prompter, QWidget* parent, const QString& anchor) {
  const QUrl url = ManualUrl(QCoreApplication::applicationDirPath(), anchor);
  if (url.isEmpty()) {
    prompter.Tell(parent, QString::fromLatin1(kManualMissing), Prompter::Icon::Warning);
    return;
  }
  if (!QDesktopServices::openUrl(url))
    prompter.Tell(parent, QString::fromLatin1(kNoBrowser) + url.toString(), Prompter::Icon::Warning);
}

void OpenSupportPage(Prompter& prompter, QWidget* parent) {
  const QString address = SupportAddress();
  const QUrl url(address, QUrl::StrictMode);
  if (!IsWebAddress(url)) {
    prompter.Tell(parent, QString::fromLatin1(kBadAddress) + address, Prompter::Icon::Warning);
    return;
  }
  if (!QDesktopServices::openUrl(url))
    prompter.Tell(parent, QString::fromLatin1(kNoBrowser) + address, Prompter::Icon::Warning);
}
