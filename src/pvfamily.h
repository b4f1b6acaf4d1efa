// The family search: of all files NAME.* (and NAME itself), the member with
// the latest date stamp that is a list the program can read. Among members
// of one day the later time of day wins, and among equal stamps the greater
// name (byte by byte); the run's log is never taken.
#pragma once

#include "GLOBALS.h"

// Gives 1 and the member's bare name in `foundname`, or 0 and an empty name
// when no member qualifies. A directory that cannot be read ends the run.
int find_newest_bydate(TextView fspec, BareName& foundname);
