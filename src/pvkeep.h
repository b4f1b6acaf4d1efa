// Old files go when asked (KEEP n). After a run that put new lists in
// place: the short lists and the downlinks' diffs the program wrote (its
// header in their first line), and the full lists and diffs of the
// source's families that the list in place has superseded, each kind down
// to its newest n. Only regular files under a family's name are looked at,
// never through a link; a file that cannot be told for one of those stays,
// as do the files this run read and wrote.
#pragma once

#include "GLOBALS.h"

struct KeepRun {
    TextView source_family;       // SOURCELIST as the control file gave it
    TextView target_family;       // TARGETLIST as the control file gave it
    TextView source;              // the list read
    TextView full_list;           // the list the diffs made, or empty
    TextView target_diff;         // the downlinks' diff written, or empty
    uint16_t as_of_date = 0;      // the list in place is as of this stamp:
    uint16_t as_of_time = 0;      // the last diff applied's, else the source's
};

// Removes what KEEP lets go, logging each removal; one that fails is a
// warning. Nothing here ends the run.
void remove_old_files(const KeepRun& run);
