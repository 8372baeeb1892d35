/*
 * Appends notices to one list under a mutex and answers each query from a copy of it, so the
 * filtering runs without the lock.
 */
#include "support/recording_receiver.h"

namespace testsupport {

void RecordingReceiver::Record(JobNotice notice, bool posted) {
  Entry entry{std::move(notice), posted, {}};
  // Reads entry.notice, since the parameter was moved from in the line above.
  if (entry.notice.nCode == NOTICE_LOGTEXT) entry.text = entry.notice.text;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_entries.push_back(std::move(entry));
}

std::vector<intptr_t> RecordingReceiver::Statuses() const {
  std::vector<intptr_t> values;
  // The copy returned by Entries() lives until the loop ends.
  for (const Entry& e : Entries())
    if (e.notice.nCode == NOTICE_STATUS) values.push_back(e.notice.nValue);
  return values;
}

std::string RecordingReceiver::PaneText() const {
  std::string text;
  for (const Entry& e : Entries())
    if (e.notice.nCode == NOTICE_LOGTEXT) text += e.text;
  return text;
}

std::vector<int> RecordingReceiver::Codes() const {
  std::vector<int> codes;
  for (const Entry& e : Entries()) codes.push_back(e.notice.nCode);
  return codes;
}

}  // namespace testsupport
