// The family search: of all files NAME.* (and NAME itself), the member with
// the latest date stamp that is a list the program can read, or a packed
// file (an archive, a compressed file) that the platform unpacks. Among
// members of one day the later time of day wins, and among equal stamps the
// greater name (byte by byte); the run's log is never taken.
#pragma once

#include "pvlines.h"

// A member as the search found it.
struct FamilyMember {
    BareName name;  // bare name of the member: the list, or the packed file holding it
    BareName list;  // bare name of the list read: the one inside a packed member, else `name`
    bool packed = false;
    uint16_t date = 0;  // its stamp
    uint16_t time = 0;
    bool newer_passed_over = false;  // a packed member newer than it cannot be read here
};

// Gives 1 and the newest readable member, or 0 and empty names when no
// member qualifies. A packed member newer than the one found that is
// damaged ends the run, as does a directory that cannot be read.
int find_newest_member(TextView fspec, FamilyMember& found);

// Warns of each packed member newer than `found` that the platform cannot
// unpack ("passed over"), in the directory search's order.
void warn_passed_over(TextView fspec, const FamilyMember& found);

// The same search, giving the member's bare name only (and its warnings).
int find_newest_bydate(TextView fspec, BareName& foundname);

// Opens the member found in the family `fspec` for reading, `path` being
// its full name: a packed one gives the lines of the list inside. Null
// when it cannot be opened (platform::failure_reason() tells why).
platform::File* open_member(TextView path, TextView fspec, const FamilyMember& member);

// The first piece of the first line of the member `member` at `path`;
// false when it holds nothing. A member that cannot be read ends the run.
bool read_first_line(TextView path, TextView fspec, const FamilyMember& member, ListLine& line);

// The newest member of the family `fspec` (in the family's order) whose
// first line `accept` takes: its path in `path`, and in `member` how to
// open it. Packed members the platform cannot unpack are passed over.
using MemberTest = bool (*)(TextView path, TextView first_line, void* context);
bool find_member_by_first_line(TextView fspec, MemberTest accept, void* context, Name& path, FamilyMember& member);

// Calls `each` with the path and the search record of every member of
// `fspec`.
using MemberVisit = void (*)(TextView path, platform::ffblk& match, void* context);
void visit_members(TextView fspec, MemberVisit each, void* context);
