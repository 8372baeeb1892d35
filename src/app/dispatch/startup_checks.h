// The checks before the program touches its database.
#pragma once

inline constexpr const char DATABASE_PROBLEM_TEXT[] = "Problem opening Database. Please check your Data folder";

// True when the options file "00000000.dbo" is a file in the data folder. When it is not, the
// program shows DATABASE_PROBLEM_TEXT and ends.
bool DatabaseFilePresent();
