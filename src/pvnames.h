// The names a run writes (the short list, the check file, the full list,
// the diff for downlinks, the log) held against the names it reads (the
// control file, the families of the source and of the diffs) and against
// each other, before anything is written. Names from outside, such as an
// archive's members, never pick an output.
#pragma once

#include "GLOBALS.h"

// Whether the list inside a packed member may give the short list its
// extension: a bare name of printable ASCII whose extension is one to three
// ASCII letters or digits.
bool member_name_usable(TextView list_name);

// The control file's names, before anything is written: the families of
// the short list and of the diff for downlinks, and the log `log` (empty
// for none), apart from the families the run reads and from each other,
// and the log apart from the control file. 0, or after "Error, KEYWORD
// names WHAT: NAME" the place of the name that collides: log_output where
// it is the log's.
constexpr int log_output = 4;
int names_apart(TextView log);

// After the search, before any new file is begun: the short list and the
// diff for downlinks apart from the control file, and the short list apart
// from the source `source`. A collision ends the run.
void new_names_apart(TextView short_list, TextView source);
