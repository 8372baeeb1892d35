/*
 * Lets the user choose the direction of a synchronize job and whether orphaned files are deleted,
 * and keeps those two choices consistent. Load fills the controls from the shared record and then
 * applies the direction rule, which also runs on each click. The disk check lives in a separate
 * trust frame that exists only if the job has extras.
 */
#include "editor/job_sync_settings_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "editor/trust_settings_frame.h"

namespace {

// Both the id of the third direction button and the value of nMode that it stands for.
constexpr int kBothFolders = 2;

}  // namespace

CJobSyncSettings::CJobSyncSettings(JobEditing& editing, QWidget* parent) : CJobPage(editing, parent) {
  setObjectName(QStringLiteral("syncSettingsPage"));
  auto* direction = new QGroupBox(QStringLiteral("Direction Type"), this);
  auto* directionLayout = new QVBoxLayout(direction);
  m_directions = new QButtonGroup(this);
  const char* captions[][2] = {{"First Folder to Second Folder", "firstToSecond"},
                               {"Second Folder to First Folder", "secondToFirst"},
                               {"Both Folders", "bothFolders"}};
  for (int id = 0; id < 3; ++id) {
    auto* button = new QRadioButton(QString::fromLatin1(captions[id][0]), direction);
    button->setObjectName(QString::fromLatin1(captions[id][1]));
    m_directions->addButton(button, id);
    directionLayout->addWidget(button);
  }
  auto* options = new QGroupBox(QStringLiteral("File Options"), this);
  m_deleteOrphans = new QCheckBox(QStringLiteral("Delete destination files that are not in the source"), options);
  m_deleteOrphans->setObjectName(QStringLiteral("deleteOrphans"));
  (new QVBoxLayout(options))->addWidget(m_deleteOrphans);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select the location to store your backup"), this));
  layout->addWidget(direction);
  layout->addWidget(options);
  layout->addStretch(1);
  connect(m_directions, &QButtonGroup::idClicked, this, &CJobSyncSettings::ApplyDirectionRule);
}

// With both folders as source and destination there are no orphans to delete, so the tick is
// cleared and locked. A record with nMode 2 and the delete option set therefore loads unticked,
// and Store writes 0. Going back to one direction unlocks the box but does not bring the tick
// back.
void CJobSyncSettings::ApplyDirectionRule() {
  const bool both = m_directions->checkedId() == kBothFolders;
  if (both) m_deleteOrphans->setChecked(false);
  m_deleteOrphans->setEnabled(!both);
}

void CJobSyncSettings::Load() {
  if (QAbstractButton* button = m_directions->button(m_editing.settings.nMode)) button->setChecked(true);
  m_deleteOrphans->setChecked(m_editing.settings.dwOptions & JOBOPT_DELETE_ORPHANS);
  ApplyDirectionRule();
  if (m_editing.extras) {
    // Meant to run once per page: a second Load would insert a second frame.
    m_trust = CTrustSettingsFrame::ForSynchronize(*m_editing.extras, this);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // The layout holds four items, the last being the stretch, so the frame goes in at index 3.
    layout->insertWidget(layout->count() - 1, m_trust);  // above the stretch
  }
}

void CJobSyncSettings::Store() {
  if (m_directions->checkedId() >= 0) m_editing.settings.nMode = m_directions->checkedId();
  // Assigned whole rather than merged, so the field ends up holding this one flag or 0.
  m_editing.settings.dwOptions = m_deleteOrphans->isChecked() ? JOBOPT_DELETE_ORPHANS : 0;
  if (m_trust) m_trust->Store(*m_editing.extras);
}
