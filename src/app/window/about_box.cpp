/*
 * Builds the whole dialog in its constructor: the icon on the left, the texts in a column beside
 * it and the OK button across the bottom. The maker's address is read from the settings for
 * display, and a click on it goes through OpenSupportPage, which reads and checks it again.
 */
#include "app/window/about_box.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/icons.h"
#include "app/ui/prompter.h"
#include "app/window/help_links.h"

QString ProgramFileVersion() { return QStringLiteral(OSTRANA_FILE_VERSION); }

CAboutBox::CAboutBox(Prompter& prompter, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About Ostrana"));
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon(QStringLiteral("ostrana")).pixmap(48, 48));
  icon->setAlignment(Qt::AlignTop);
  auto* name = new QLabel(QStringLiteral("Ostrana Version 1.0"), this);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  auto* product = new QLabel(QStringLiteral("Merrowby Ostrana"), this);
  auto* version = new QLabel(QStringLiteral("Version : ") + ProgramFileVersion(), this);
  version->setObjectName(QStringLiteral("AboutVersion"));
  const QString address = SupportAddress();
  auto* maker = new QLabel(this);
  maker->setObjectName(QStringLiteral("AboutMaker"));
  // The address comes from the settings and goes into rich text, as the link's target and as its
  // caption. Both are escaped, so that a quote or an ampersand in it cannot break the markup.
  maker->setText(QStringLiteral("Merrowby, <a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), address.toHtmlEscaped()));
  maker->setTextFormat(Qt::RichText);
  // The label does not open links itself, so a click only emits linkActivated.
  maker->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // The same address and the same check as the Support command.
  connect(maker, &QLabel::linkActivated, this, [this, &prompter] { OpenSupportPage(prompter, this); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(name);
  texts->addWidget(product);
  texts->addWidget(version);
  texts->addSpacing(8);
  texts->addWidget(maker);
  auto* grid = new QGridLayout(this);
  grid->addWidget(icon, 0, 0);
  grid->addLayout(texts, 0, 1);
  grid->addWidget(buttons, 1, 0, 1, 2);
  // The dialog takes the size its contents need and the user cannot resize it.
  grid->setSizeConstraint(QLayout::SetFixedSize);
}
