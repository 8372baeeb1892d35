/*
 * Checks, over a table of cases, that ApplyExtrasChanges takes the difference between an editor's
 * values before and after and applies it to the extras as they stand now, leaving other keys
 * alone.
 */
#include "store/job_extras_changes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

JobExtras Make(const std::map<std::string, std::string>& values) {
  JobExtras extras;
  for (const auto& [key, value] : values) EXPECT_TRUE(extras.SetString(key, value));
  return extras;
}

TEST(JobExtrasChanges, CarriesOnlyTheEditorsChangesOntoTheFileAsItIsNow) {
  struct Case {
    const char* name;
    // before and after are what the editor started from and what it ended with; now is the state
    // of the file meanwhile, and expected is the merged result.
    std::map<std::string, std::string> before, after, now, expected;
    bool changed;
  };
  const Case cases[] = {
      {"nothing edited: a key written meanwhile stays",
       {{"verify.enabled", "true"}}, {{"verify.enabled", "true"}},
       {{"verify.enabled", "true"}, {"disk.identity", "uuid=a"}},
       {{"verify.enabled", "true"}, {"disk.identity", "uuid=a"}}, false},
      {"a changed value wins over the file's",
       {{"verify.enabled", "true"}}, {{"verify.enabled", "false"}},
       {{"verify.enabled", "true"}, {"x.unknown", "kept"}},
       {{"verify.enabled", "false"}, {"x.unknown", "kept"}}, true},
      {"a new key is added, a removed one goes",
       {{"disk.identity", "uuid=a"}}, {{"retention.keep", "3"}},
       {{"disk.identity", "uuid=a"}, {"disk.check", "true"}},
       {{"retention.keep", "3"}, {"disk.check", "true"}}, true},
      {"a key removed in the editor and already gone from the file",
       {{"disk.identity", "uuid=a"}}, {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobExtras target = Make(c.now);
    // The result says whether target itself was altered, not whether the editor changed something:
    // in the last case a key was removed there, yet the answer is false.
    EXPECT_EQ(ApplyExtrasChanges(Make(c.before), Make(c.after), target), c.changed);
    EXPECT_EQ(target.Values(), c.expected);
  }
}

}  // namespace
