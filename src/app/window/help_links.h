// The program's manual and the maker's support page, opened in the desktop's default browser.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class Prompter;
class QWidget;

// The anchor of the manual's contents page.
inline constexpr const char HELP_CONTENT_ANCHOR[] = "context-131174";
// The QSettings key of the support address and its default.
inline constexpr const char SUPPORT_ADDRESS_KEY[] = "SupportAddress";
inline constexpr const char DEFAULT_SUPPORT_ADDRESS[] = "https://merrowby.example/ostrana/support";

// The manual (ManualFileFor: beside the executable in a build tree, else under the installed
// program's prefix) at `anchor`, or an empty URL when there is no manual.
QUrl ManualUrl(const QString& executableFolder, const QString& anchor);

// The support address from the program's settings ("Merrowby"/"Ostrana"), or the default.
QString SupportAddress();
// A web address the browser may be given: http or https with a host. Anything else in the
// setting (a local file, another scheme that would start some program) is refused.
bool IsWebAddress(const QUrl& url);

// Open them, telling the user when there is nothing to open or no browser took it.
void OpenManual(Prompter& prompter, QWidget* parent, const QString& anchor);
void OpenSupportPage(Prompter& prompter, QWidget* parent);
