/*
 * Builds the page for a backup's type, compression, name and time stamp. Load puts the settings
 * record into the widgets, Validate tests what the widgets would save, and Store writes them back.
 * Button ids and the combo box index are the very numbers kept in the record, so the order of the
 * captions is part of the stored format. The advanced options have their own dialog over the same
 * record, which is also handed the choices on this page that may not be stored yet.
 */
#include "editor/job_file_settings_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/ui/prompter.h"
#include "editor/advanced_settings_dialog.h"
#include "store/job_rules.h"

namespace {

constexpr int kMaxTitleCharacters = static_cast<int>(JOB_TITLE_MAX_BYTES);

// Adds a radio button per caption to `group` with ids from 0, in a frame.
QGroupBox* RadioFrame(const QString& caption, const std::vector<std::pair<const char*, const char*>>& buttons,
                      QButtonGroup* group, QWidget* parent) {
  auto* frame = new QGroupBox(caption, parent);
  auto* layout = new QVBoxLayout(frame);
  // The position in `buttons` becomes the id: "full" is 0, "differential" 1, "incremental" 2.
  // Moving a caption would change what saved jobs mean.
  int id = 0;
  for (const auto& [text, name] : buttons) {
    auto* button = new QRadioButton(QString::fromLatin1(text), frame);
    button->setObjectName(QString::fromLatin1(name));
    group->addButton(button, id++);
    layout->addWidget(button);
  }
  return frame;
}

// Selects the button of `value`, or none when no button has that id.
void Select(QButtonGroup* group, int value) {
  // An exclusive group refuses to uncheck its checked button, so exclusiveness is off while the
  // old choice is cleared.
  group->setExclusive(false);
  for (QAbstractButton* button : group->buttons()) button->setChecked(false);
  group->setExclusive(true);
  // button() gives null for an unknown id: value 7 leaves nothing checked and checkedId() at -1,
  // which Store takes as keep.
  if (QAbstractButton* button = group->button(value)) button->setChecked(true);
}

}  // namespace

QStringList TimeStampNames() {
  // Splitting gives six names, indexes 0 to 5; the empty part after the last "~" is skipped and
  // would otherwise be a seventh, blank entry.
  return QStringLiteral("None~yyyy_mm_dd_hh:mm:ss_a/p~yyyy_mm_dd_hh:mm~yyyy_mm_dd_hh~yyyy_mm_dd~yyyy_mm~")
      .split(QLatin1Char('~'), Qt::SkipEmptyParts);
}

CJobFileSettings::CJobFileSettings(JobEditing& editing, std::function<void(int)> help, QWidget* parent)
    : CJobPage(editing, parent), m_help(std::move(help)) {
  setObjectName(QStringLiteral("backupSettingsPage"));
  m_types = new QButtonGroup(this);
  QGroupBox* types = RadioFrame(
      QStringLiteral("Backup Type"),
      {{"Full (All files)", "full"},
       {"Differential (Only new and modified files since last Full backup)", "differential"},
       {"Incremental (Only new and modified files since last Full or Differential backup)", "incremental"}},
      m_types, this);

  m_modes = new QButtonGroup(this);
  QGroupBox* modes = RadioFrame(QStringLiteral("Compression"),
                                {{"No Compression (Copy files)", "noCompression"},
                                 {"Single File Compress (Create a single ZIP file)", "singleFile"},
                                 {"Multiple File Compression (Create a ZIP file for each source file)", "multipleFiles"}},
                                m_modes, this);
  m_levelLabel = new QLabel(QStringLiteral("Compression Level "), modes);
  m_level = new QSlider(Qt::Horizontal, modes);
  m_level->setObjectName(QStringLiteral("compressionLevel"));
  m_level->setRange(0, 3);
  m_level->setPageStep(1);
  m_level->setTickPosition(QSlider::TicksBelow);
  m_level->setTickInterval(1);
  m_levelNames = new QLabel(modes);
  // The four names under the slider's four positions (at 0, 1/3, 2/3 and the end): six equal
  // columns, the middle names centred over two of them each.
  auto* names = new QGridLayout(m_levelNames);
  names->setContentsMargins(0, 0, 0, 0);
  for (int column = 0; column < 6; ++column) names->setColumnStretch(column, 1);
  // Columns 1 and 2 together are centred at 2/6 of the width and columns 3 and 4 at 4/6, the
  // places of slider positions 1 and 2.
  const struct { const char* text; int column, span; Qt::Alignment align; } levels[] = {
      {"High", 0, 1, Qt::AlignLeft}, {"Normal", 1, 2, Qt::AlignHCenter},
      {"Fast", 3, 2, Qt::AlignHCenter}, {"None", 5, 1, Qt::AlignRight}};
  for (const auto& level : levels)
    names->addWidget(new QLabel(QString::fromLatin1(level.text), m_levelNames), 0, level.column, 1, level.span,
                     level.align);
  auto* levelBox = new QVBoxLayout;
  levelBox->setSpacing(0);
  levelBox->addWidget(m_level);
  levelBox->addWidget(m_levelNames);
  auto* levelRow = new QHBoxLayout;
  levelRow->addWidget(m_levelLabel);
  levelRow->addLayout(levelBox, 1);
  // RadioFrame gives its frame a QVBoxLayout; this cast relies on that.
  static_cast<QVBoxLayout*>(modes->layout())->addLayout(levelRow);

  auto* name = new QGroupBox(QStringLiteral("Name"), this);
  m_titleLabel = new QLabel(QStringLiteral("File Title"), name);
  m_title = new QLineEdit(name);
  m_title->setObjectName(QStringLiteral("title"));
  m_title->setMaxLength(kMaxTitleCharacters);
  m_titleLabel->setBuddy(m_title);
  m_stamp = new QComboBox(name);
  m_stamp->setObjectName(QStringLiteral("timeStamp"));
  m_stamp->addItems(TimeStampNames());
  auto* stampLabel = new QLabel(QStringLiteral("Time Stamp"), name);
  stampLabel->setBuddy(m_stamp);
  auto* nameLayout = new QHBoxLayout(name);
  auto* titleColumn = new QVBoxLayout;
  titleColumn->addWidget(m_titleLabel);
  titleColumn->addWidget(m_title);
  auto* stampColumn = new QVBoxLayout;
  stampColumn->addWidget(stampLabel);
  stampColumn->addWidget(m_stamp);
  nameLayout->addLayout(titleColumn, 3);
  nameLayout->addLayout(stampColumn, 2);

  auto* advanced = new QPushButton(QStringLiteral("Advanced Settings..."), this);
  advanced->setObjectName(QStringLiteral("advancedSettings"));
  auto* advancedRow = new QHBoxLayout;
  advancedRow->addStretch(1);
  advancedRow->addWidget(advanced);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select the type of backup, level of compression and the file name."), this));
  layout->addWidget(types);
  layout->addWidget(modes);
  layout->addWidget(name);
  layout->addLayout(advancedRow);
  layout->addStretch(1);

  // idClicked comes from the user's clicks and not from setChecked, so Load calls the rule itself.
  connect(m_modes, &QButtonGroup::idClicked, this, &CJobFileSettings::ApplyCompressionRule);
  connect(advanced, &QPushButton::clicked, this, &CJobFileSettings::OpenAdvancedSettings);
}

// Ids 1 and 2 are the ZIP modes; 0 copies files, and -1 with nothing chosen counts as uncompressed
// too.
bool CJobFileSettings::Compressed() const { return m_modes->checkedId() == 1 || m_modes->checkedId() == 2; }

void CJobFileSettings::ApplyCompressionRule() {
  const bool compressed = Compressed();
  // The slider keeps its value while disabled and Store saves it, so the level is there again when
  // compression returns.
  m_level->setEnabled(compressed);
  m_levelLabel->setEnabled(compressed);
  m_levelNames->setEnabled(compressed);
  m_titleLabel->setText(m_modes->checkedId() == 1 ? QStringLiteral("File Title") : QStringLiteral("Folder Title"));
}

void CJobFileSettings::Load() {
  const JobSettingsRecord& s = m_editing.settings;
  Select(m_types, s.nBackupType);
  Select(m_modes, s.nMode);
  m_level->setValue(s.nCompressionLevel);
  m_title->setText(QString::fromStdString(std::string(FieldText(s.szFileName))));
  // An index outside the list, such as -1 or 6, shows as entry 0, and Store then writes 0.
  m_stamp->setCurrentIndex(s.nTimeStampFormat >= 0 && s.nTimeStampFormat < m_stamp->count() ? s.nTimeStampFormat : 0);
  ApplyCompressionRule();
}

bool CJobFileSettings::Validate() {
  // With no button chosen the record's mode is checked, as that is the one Store would keep.
  const int32_t mode = m_modes->checkedId() >= 0 ? m_modes->checkedId() : m_editing.settings.nMode;
  JobRuleProblem problem = CheckFileTitle(mode, m_title->text().toStdString());
  // The password rule is asked once the title has passed, and reads dwOptions from the record
  // because no widget of this page holds it.
  if (!problem.Refused()) problem = CheckPasswordProtection(mode, m_editing.settings.dwOptions);
  if (!problem.Refused()) return true;
  m_editing.prompter.Tell(this, QString::fromStdString(problem.rule), Prompter::Icon::Warning);
  // The title gets the focus for a refusal by either check.
  m_title->setFocus();
  m_title->selectAll();
  return false;
}

void CJobFileSettings::Store() {
  JobSettingsRecord& s = m_editing.settings;
  // A group with no button chosen keeps what the record held.
  if (m_types->checkedId() >= 0) s.nBackupType = m_types->checkedId();
  if (m_modes->checkedId() >= 0) s.nMode = m_modes->checkedId();
  s.nCompressionLevel = m_level->value();
  SetFieldText(s.szFileName, m_title->text().toStdString());
  s.nTimeStampFormat = m_stamp->currentIndex();
}

void CJobFileSettings::OpenAdvancedSettings() {
  AdvancedTrust trust;
  trust.extras = m_editing.extras;
  // The dialog gets the choices on screen, which may not be in the record yet. Entry 0 is no
  // stamp, and 1 to 5 are the rest of TimeStampNames; a longer list needs a new limit here.
  trust.stamped = m_stamp->currentIndex() >= 1 && m_stamp->currentIndex() <= 5;
  // As in Store, a group without a choice falls back to the record.
  const int type = m_types->checkedId() >= 0 ? m_types->checkedId() : m_editing.settings.nBackupType;
  trust.incremental = type == BACKUP_INCREMENTAL;
  CAdvancedSettingsDlg dialog(m_editing.settings, Compressed(), m_editing.prompter, m_help, this, trust);
  dialog.exec();
}
