// The diff for downlinks: after a good run, a nodediff that makes the new
// short list of the previous one, so that a downlink's applier brings its
// copy up to date from a few lines.
#pragma once

#include "GLOBALS.h"

// Writes TARGETDIFF's diff for the new short list `target` (of the family
// `target_base`): from the newest
// other member of the target family that carries a header this program
// writes. 1, or 0 after a reported failure; a warning and 1 when there is
// no earlier short list.
int write_target_diff(TextView target_base, TextView target);

// The edit that makes `new_lines` of `old_lines`, given as line hashes:
// what it keeps, deletes and inserts, in order. Each run of kept lines comes
// with the deletes and inserts before it (deletes first). A shortest edit
// wherever that costs no more than `cost_limit` steps of the search between
// two points, which bounds the time at any amount of change; a longer one
// past it. False when there is no memory to compare the lists.
struct EditSink {
    virtual void change(uint32_t deleted, uint32_t inserted) = 0;
    virtual void keep(uint32_t lines) = 0;

protected:
    ~EditSink() = default;
};
inline constexpr uint32_t diff_cost_limit = 4096;
bool compare_lines(const uint32_t* old_lines, uint32_t old_count, const uint32_t* new_lines, uint32_t new_count,
                   EditSink& sink, uint32_t cost_limit = diff_cost_limit);
