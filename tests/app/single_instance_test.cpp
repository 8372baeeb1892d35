// The single-instance guard on real lock files.
#include "app/dispatch/single_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_tree.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old, m_had = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_had) setenv(m_name, m_old.c_str(), 1);
    else unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::string m_old;
  bool m_had = false;
};

}  // namespace

TEST(SingleInstance, LockFileLivesInTheRuntimeFolderElseInTheTemporaryFolderWithTheUserId) {
  const std::string uid = std::to_string(geteuid());
  struct Case { const char* runtime; const char* tmp; std::string path; };
  const Case cases[] = {
      {"/run/user/1000", "/var/tmp", "/run/user/1000/{50760E6F-85AA-4943-8B07-12D11C891E25}.lock"},
      {nullptr, "/var/tmp", "/var/tmp/{50760E6F-85AA-4943-8B07-12D11C891E25}-" + uid + ".lock"},
      {"", nullptr, "/tmp/{50760E6F-85AA-4943-8B07-12D11C891E25}-" + uid + ".lock"},
      {"relative", "also-relative", "/tmp/{50760E6F-85AA-4943-8B07-12D11C891E25}-" + uid + ".lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv tmp("TMPDIR", c.tmp);
    EXPECT_EQ(InstanceLockPath(), c.path);
  }
}

TEST(SingleInstance, SecondGuardFindsTheFirstAndMayTakeOverOnceItIsGone) {
  TempDir dir;
  const std::string path = dir / "guard.lock";
  auto first = std::make_unique<CSingleInstance>();
  ASSERT_EQ(first->Acquire(path), CSingleInstance::Result::First);
  CSingleInstance second;
  EXPECT_EQ(second.Acquire(path), CSingleInstance::Result::AlreadyRunning);
  // Another process is refused too.
  EXPECT_NE(testsupport::RunCommand("flock -n " + testsupport::ShellQuote(path) + " true"), 0);
  first.reset();
  EXPECT_EQ(second.Acquire(path), CSingleInstance::Result::First);
}

TEST(SingleInstance, LockFilesThatCannotBeTrustedOrMadeFail) {
  TempDir dir;
  WriteFile(dir / "elsewhere", "");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "link.lock").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder.lock").c_str(), 0700), 0);
  struct Case { std::string path; };
  const Case cases[] = {{dir / "link.lock"}, {dir / "folder.lock"}, {dir / "missing/guard.lock"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CSingleInstance guard;
    EXPECT_EQ(guard.Acquire(c.path), CSingleInstance::Result::Failed);
    EXPECT_EQ(guard.Error().rfind("Cannot lock " + c.path + ": ", 0), 0u) << guard.Error();
  }
}
