// A notice receiver that records every notice (and the text of every log-pane notice) in order.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/run/job_notice_receiver.h"

namespace testsupport {

class RecordingReceiver : public JobNoticeReceiver {
 public:
  struct Entry {
    JobNotice notice;
    bool posted;
    std::string text;  // NOTICE_LOGTEXT only
  };

  void PostNotice(JobNotice notice) override { Record(std::move(notice), true); }
  void SendNotice(JobNotice notice) override { Record(std::move(notice), false); }

  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }
  // The values of every NOTICE_STATUS, in order.
  std::vector<intptr_t> Statuses() const;
  // Every NOTICE_LOGTEXT text, joined.
  std::string PaneText() const;
  // The codes of every notice, in order.
  std::vector<int> Codes() const;

 private:
  void Record(JobNotice notice, bool posted);

  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
};

}  // namespace testsupport
