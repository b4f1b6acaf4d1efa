// The family search: of all files NAME.* (and NAME itself), the member with
// the latest date stamp that is a list the program can read, or a packed
// file (an archive, a compressed file) that the platform unpacks. Among
// members of one day the later time of day wins, and among equal stamps the
// greater name (byte by byte); the run's log is never taken. One base may
// hold lists and their diffs alike: a member is told by its first two lines
// (a diff's first line is a list's header, its next a diff command), never
// by its name.
#pragma once

#include "pvlines.h"

// What a member is; `any` asks for either.
enum class MemberKind : unsigned char { list, diff, any };

// A member as the search found it.
struct FamilyMember {
    BareName name;  // bare name of the member: the list, or the packed file holding it
    BareName list;  // bare name of the list read: the one inside a packed member, else `name`
    bool packed = false;
    MemberKind kind = MemberKind::list;
    uint8_t which = 0;  // of a packed member's files, the one read (as platform::look_into counts)
    uint16_t date = 0;  // its stamp
    uint16_t time = 0;
    bool newer_passed_over = false;  // a packed member newer than it cannot be read here
};

// Gives 1 and the newest readable member that is a list, with the first
// piece of its first line, or 0 and empty names when no member qualifies. A packed member newer than the one found that is
// damaged ends the run, as does a directory that cannot be read.
int find_newest_member(TextView fspec, FamilyMember& found, ListLine& first_line);

// Warns of each packed member newer than `found` that the platform cannot
// unpack ("passed over"), in the directory search's order.
void warn_passed_over(TextView fspec, const FamilyMember& found);

// The same search, giving the member's bare name only (and its warnings).
int find_newest_bydate(TextView fspec, BareName& foundname);

// Opens the member found in the family `fspec` for reading, `path` being
// its full name: a packed one gives the lines of the list inside. Null
// when it cannot be opened (platform::failure_reason() tells why).
platform::File* open_member(TextView path, TextView fspec, const FamilyMember& member);

// Whether the first line of a member and the first piece of its second
// line make it a diff: a list's header (a comment line) and a command with
// a count.
bool reads_as_diff(TextView first_line, TextView second_line);

// What the member of `fspec` at `path` (its name and stamp in `member`) is,
// told by its first two lines: `member` then says how to open it and
// `first_line` holds the first piece of its first line. A packed member is read for its list where it holds
// one, else for a diff. Nothing but those lines is read or unpacked.
enum class Told : unsigned char {
    told,
    unreadable,  // packed in a way (or holding nothing) the platform does not unpack
    damaged,     // packed, and what it holds cannot be read (failure_reason() tells why)
    failed,      // it cannot be read at all (failure_reason() tells why)
};
Told tell_member(TextView path, TextView fspec, FamilyMember& member, ListLine& first_line);

// The newest member of the family `fspec` (in the family's order) of the
// kind `kind` whose first line `accept` takes: its path in `path`, and in
// `member` how to open it. Packed members the platform cannot unpack are
// passed over.
using MemberTest = bool (*)(TextView path, TextView first_line, void* context);
bool find_member_by_first_line(TextView fspec, MemberKind kind, MemberTest accept, void* context, Name& path,
                               FamilyMember& member);

// Whether `than` comes after `member` in the family's order.
bool later_member(const FamilyMember& than, const FamilyMember& member);

// Calls `each` with the path and the search record of every member of
// `fspec`.
using MemberVisit = void (*)(TextView path, platform::ffblk& match, void* context);
void visit_members(TextView fspec, MemberVisit each, void* context);
