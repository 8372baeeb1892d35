// The About box: the program's name, product title, file version and the maker's address.
#pragma once

#include <QDialog>

class Prompter;

// The file version from the build, as four numbers ("0.1.0.0").
QString ProgramFileVersion();

class CAboutBox : public QDialog {
  Q_OBJECT
 public:
  CAboutBox(Prompter& prompter, QWidget* parent = nullptr);
};
