// Which of Run and Stop the main window offers for what its job list shows.
#include "app/dispatch/command_rules.h"

#include <gtest/gtest.h>

TEST(CommandRules, RunAndStopFollowTheSelectedProgressCell) {
  struct Case {
    const char* cell;
    bool run;
  };
  // Cut-off texts such as "Su" and a lone space still offer Run, while "Aborted" goes with
  // "Pending" and the percentages, which offer Stop.
  const Case cases[] = {
      {"", true},          {"Success", true},  {"Stopped", true}, {"Pending", false},
      {"Aborted", false},  {"1 % ", false},    {"45 % ", false},  {"100 % ", false},
      {"Su", true},        {"Fai", true},      {" ", true},       {"Suc ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    const RunStopState state = RunStopEnabled(3, {c.cell});
    EXPECT_EQ(state.run, c.run);
    // With one cell selected exactly one command is on: "45 % " gives Stop without Run.
    EXPECT_EQ(state.stop, !c.run);
  }
}

TEST(CommandRules, NoRowsOrNoSelectionDisableBothAndSeveralRowsEnableBoth) {
  const RunStopState none = RunStopEnabled(0, {});
  EXPECT_FALSE(none.run);
  EXPECT_FALSE(none.stop);
  const RunStopState unselected = RunStopEnabled(2, {});
  EXPECT_FALSE(unselected.run);
  EXPECT_FALSE(unselected.stop);
  // Alone, "Pending" would give only Stop and "Success" only Run; selected together they give
  // both.
  const RunStopState several = RunStopEnabled(2, {"Pending", "Success"});
  EXPECT_TRUE(several.run);
  EXPECT_TRUE(several.stop);
}
