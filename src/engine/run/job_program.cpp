// The programs that a job runs before and after its work.
#include "engine/run/job_run.h"
#include "engine/run/log_lines.h"
#include "platform/fs/file_utilities.h"
#include "platform/process/program_launcher.h"

void CJobRun::RunJobProgram(bool after, DateTimeStamp& holder) {
  if (after) m_afterReached = true;
  const uint32_t runFlag = after ? ACT_RUN_AFTER : ACT_RUN_BEFORE;
  const uint32_t waitFlag = after ? ACT_WAIT_AFTER : ACT_WAIT_BEFORE;
  if ((m_settings.dwActions & runFlag) == 0 || IsStopRequested()) return;

  const std::string commandLine(after ? FieldText(m_settings.szProgramAfter) : FieldText(m_settings.szProgramBefore));
  if (m_planOnly) {
    ReportPlan(PlanProgramLine(after, commandLine, (m_settings.dwActions & waitFlag) != 0));
    return;
  }
  try {
    LaunchJobProgram(commandLine, (m_settings.dwActions & waitFlag) != 0);
  } catch (...) {
    ReportThrown();
  }

  holder = DateTimeStamp::FromParts(m_services.Now());
  AppendLog(ProgramLine(after, commandLine, holder));
}

void CJobRun::LaunchJobProgram(const std::string& commandLine, bool wait) {
  // The result (exit code or start error) is not looked at.
  if (wait) RunProgramAndWait(commandLine, true);
  else RunProgramBriefly(commandLine, true);
}
