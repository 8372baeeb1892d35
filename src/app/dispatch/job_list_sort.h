// How the rows of the job list compare when a column header is clicked: by the column's kind,
// on the texts the cells show.
#pragma once

#include <string_view>

enum class SortKind {
  Text,     // case-insensitive (ASCII letters fold; other bytes compare as they are)
  Date,     // the cell read as "%m/%d/%Y %I:%M %p"
  Integer,  // the cell read as a whole number, as far as it goes ("45 % " is 45, "Pending" 0)
};

// The kind of the job list's column `column`: "Job Name" and "Job Type" text, "Next Run" and
// "Last Run" date, "Progress" integer.
SortKind JobListColumnKind(int column);

// Negative, zero or positive as `a` sorts before, with or after `b` in ascending order. Dates: a
// cell that cannot be read as a date makes the two compare equal (so an empty cell stays where
// the sort leaves it); two equal dates do not compare equal but as greater.
int CompareJobListCells(SortKind kind, std::string_view a, std::string_view b);

// Reads a cell "%m/%d/%Y %I:%M %p" into minutes since year 0; false when it is no such date.
bool ReadCellDate(std::string_view text, long long& minutes);
