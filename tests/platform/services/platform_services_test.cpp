/*
 * Checks which service objects a PlatformServices bundle hands out, mostly by comparing addresses,
 * so an equal but separate object would not pass. One look is taken during static initialisation
 * and judged later by a test. The others follow the bundle from the system's own, through copies
 * with single services replaced, to the scoped default that nested scopes swap and restore.
 */
#include "platform/services/platform_services.h"

#include <gtest/gtest.h>

namespace {

// Read while the process's static objects are made, before main: the system's services must be
// whole by then, whatever order the objects of the program's files are made in.
struct EarlyLook {
  // The starting values all fail the test, so a look that did not succeed cannot pass.
  bool rootIsFolder = false;
  int year = 0;
  bool sameFileSystem = false;
};
// The initialiser calls the services before main and only stores what it saw; the assertions wait
// until the tests run.
const EarlyLook kEarly = [] {
  EarlyLook look;
  FileAttributes attributes;
  int err = 0;
  look.rootIsFolder = SystemFileSystem().ReadAttributes("/", attributes, err) && attributes.isFolder;
  look.year = SystemClock().Now().year;
  look.sameFileSystem = &SystemServices().Files() == &SystemFileSystem();
  return look;
}();

// Adds no behaviour; the tests need only an object with an address of its own.
class NoFiles : public ForwardingFileSystem {};

class Quiet : public MessageReporter {
 public:
  void ShowMessage(const std::string&) override {}
};

}  // namespace

TEST(SystemServices, AreWholeWhileStaticObjectsAreMade) {
  EXPECT_TRUE(kEarly.rootIsFolder);
  EXPECT_GE(kEarly.year, 2024);
  EXPECT_TRUE(kEarly.sameFileSystem);
}

TEST(SystemServices, AreThePlatformsOwn) {
  const PlatformServices& system = SystemServices();
  EXPECT_EQ(&system.Files(), &SystemFileSystem());
  EXPECT_EQ(&system.Time(), &SystemClock());
  EXPECT_EQ(&system.Credentials(), &SystemCredentialStore());
  EXPECT_EQ(&system.Reporter(), &StandardErrorReporter());
}

TEST(PlatformServices, EachWithReplacesOneServiceOnly) {
  NoFiles files;
  FixedClock clock({2026, 5, 17, 14, 30, 0});
  Quiet reporter;
  // The bundle refers to these three objects rather than copying them, so they must outlive it.
  const PlatformServices changed = SystemServices().WithFiles(files).WithClock(clock).WithReporter(reporter);
  EXPECT_EQ(&changed.Files(), &files);
  EXPECT_EQ(&changed.Time(), &clock);
  EXPECT_EQ(changed.Now().hour, 14);
  EXPECT_EQ(&changed.Credentials(), &SystemCredentialStore());
  EXPECT_EQ(&changed.Reporter(), &reporter);
  EXPECT_EQ(&SystemServices().Files(), &SystemFileSystem()) << "the services changed are a copy";
}

TEST(DefaultServices, AreTheSystemsUntilOthersArePutInPlaceForAScope) {
  NoFiles outer;
  NoFiles inner;
  EXPECT_EQ(&DefaultServices(), &SystemServices());
  {
    // A temporary: the scope keeps its own copy.
    ScopedDefaultServices useOuter(SystemServices().WithFiles(outer));
    EXPECT_EQ(&DefaultServices().Files(), &outer);
    {
      // Starts from the current default, which is outer's bundle here; leaving the block must
      // bring that one back, not the system's.
      ScopedDefaultServices useInner(DefaultServices().WithFiles(inner));
      EXPECT_EQ(&DefaultServices().Files(), &inner);
    }
    EXPECT_EQ(&DefaultServices().Files(), &outer);
  }
  EXPECT_EQ(&DefaultServices(), &SystemServices());
}
