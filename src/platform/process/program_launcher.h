// Programs started for a job (before and after it) and the shell's completion flags.
// Nothing here prints or shows anything: results and errno values only.
#pragma once

#include <string>

// Programs. The command line is split by shell quoting rules and started without a shell, with
// the caller's environment and current folder, and no descriptor but 0, 1 and 2 inherited. The
// show flag has no meaning on this platform.
constexpr int STILL_ACTIVE_CODE = 259;

// A started program. Move-only; a program neither waited for nor released when its handle dies
// is handed to the reaper, so no program is ever left as a zombie.
struct ProgramHandle {
  int pid = -1;

  ProgramHandle() = default;
  ~ProgramHandle();
  ProgramHandle(ProgramHandle&& other) noexcept : pid(other.pid) { other.pid = -1; }
  ProgramHandle& operator=(ProgramHandle&& other) noexcept;
  ProgramHandle(const ProgramHandle&) = delete;
  ProgramHandle& operator=(const ProgramHandle&) = delete;
};

// Starts the program; without `handle`, the reaper collects it when it ends. False with the
// errno in `err` when it cannot be started (EINVAL for a command line that cannot be split,
// ENOENT for one without a program name).
bool StartProgram(const std::string& commandLine, bool show, ProgramHandle* handle = nullptr);
bool StartProgram(const std::string& commandLine, bool show, ProgramHandle* handle, int& err);
// Waits for a started program to end, at most `timeoutMs` (negative: without limit). True when
// it ended, with its exit code (128 + the signal for a program killed by one; 0 when it cannot be
// read); the handle is then empty. False while it is still running.
bool WaitForProgram(ProgramHandle& handle, int timeoutMs, int& exitCode);
// Gives a started program to the reaper; the handle is then empty.
void ReleaseProgram(ProgramHandle& handle);
// -1 for an empty command line, the errno when the program cannot be started, else its exit code
// once it has ended.
int RunProgramAndWait(const std::string& commandLine, bool show);
// As RunProgramAndWait, but waits at most 100 ms; a program still running then gives
// STILL_ACTIVE_CODE and is reaped when it ends.
int RunProgramBriefly(const std::string& commandLine, bool show);

// Flags of GetShellVersionFlags.
constexpr unsigned SHELL_COMPLETES_FILES = 0x1;
constexpr unsigned SHELL_COMPLETES_FOLDERS = 0x2;
unsigned GetShellVersionFlags();
