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

// Where the manual's index.html may lie, in the order they are tried: beside the build tree the
// executable runs from, then under the installed program's prefix.
QStringList ManualCandidates(const QString& executableFolder);
// The first candidate that is a file; empty when there is none.
QString FindManual(const QStringList& candidates);
// The manual at `anchor`, or an empty URL when there is no manual.
QUrl ManualUrl(const QString& executableFolder, const QString& anchor);

// The support address from the program's settings ("Merrowby"/"Ostrana"), or the default.
QString SupportAddress();
// A web address the browser may be given: http or https with a host. Anything else in the
// setting (a local file, another scheme that would start some program) is refused.
bool IsWebAddress(const QUrl& url);

// Open them, telling the user when there is nothing to open or no browser took it.
void OpenManual(Prompter& prompter, QWidget* parent, const QString& anchor);
void OpenSupportPage(Prompter& prompter, QWidget* parent);
