// The notification mail at the end of a run.
#include "engine/run/job_mail.h"
#include "engine/run/job_run.h"
#include "platform/fs/file_utilities.h"

void CJobRun::SendJobMail(const std::string& logPath) {
  const JobMailFacts facts{m_settings.dwActions, IsStopRequested(), m_outcome.ErrorCount(), m_outcome.Value()};
  // The "[EMAIL] " line goes to the log only, never to the log pane or the mail itself.
  const std::string line = SendJobMailAndDescribe(facts, m_options, logPath, {}, m_services.Files());
  if (!line.empty()) AppendLog(line);
}
