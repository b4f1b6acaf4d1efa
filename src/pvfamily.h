// The family search: of all files NAME.* (and NAME itself), the member with
// the latest date stamp that is a list the program can read. Among members
// of one day the later time of day wins, and among equal stamps the greater
// name (byte by byte); the run's log is never taken.
#pragma once

#include "pvlines.h"

// Gives 1 and the member's bare name in `foundname`, or 0 and an empty name
// when no member qualifies. A directory that cannot be read ends the run.
int find_newest_bydate(TextView fspec, BareName& foundname);

// Opens a member of a family for reading: the source list, a diff. Null
// when it cannot be read.
platform::File* open_member(TextView path);

// The first piece of a member's first line; false when it holds nothing.
// A member that cannot be read ends the run.
bool read_first_line(TextView path, ListLine& line);

// The newest member of the family `fspec` (latest date stamp; of one day,
// the first the search yields) whose first line `accept` takes; its path
// in `path`. Archives are passed over; a member that cannot be read ends
// the run.
using MemberTest = bool (*)(TextView path, TextView first_line, void* context);
bool find_member_by_first_line(TextView fspec, MemberTest accept, void* context, Name& path);

// Calls `each` with the path and the search record of every member of
// `fspec`.
using MemberVisit = void (*)(TextView path, platform::ffblk& match, void* context);
void visit_members(TextView fspec, MemberVisit each, void* context);
