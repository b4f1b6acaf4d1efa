// The state shared by the phases of a run. Everything lives for the whole
// run and is never freed.
#pragma once

#include "text.h"

// A file name or path as the program holds it: as long as the platform's
// own names can be (254 characters on DOS).
using Name = FixedText<platform::name_capacity>;

// A bare name as a directory entry holds it.
using BareName = FixedText<platform::ff_name_size - 1>;

extern Name ctlname;
extern Name sourcelist;
extern Name targetlist;
// The base names of the diffs that bring the source up to date (NODEDIFF)
// and of the diff written for downlinks (TARGETDIFF); empty when not named.
// Held in memory of their own size: most runs name neither.
extern TextView nodediff;
extern TextView targetdiff;

// KEEP: how many of each kind of old file a run leaves; 0 keeps everything.
extern uint16_t keep_count;

// The short list's first line: the program's own (classic) or one that
// tools reading the published format can check (standard).
enum class HeaderStyle : unsigned char { classic, standard };
extern HeaderStyle header_style;

// Include-list entries hold at most 9 characters.
using Entry = FixedText<9>;

// Each node also carries the length of the zone Z of an entry "Z:N" (0 for
// an entry that names no zone), whether the source held its value (`found`,
// set by the scan) and its place among all include entries of the control
// file (`order`), so that what was not found can be told in the file's order.
struct netnames {
    Entry net;
    netnames* next;
    uint8_t zone_size;
    bool found;
    platform::uword order;
};

struct regionnames {
    Entry region;
    regionnames* next;
    uint8_t zone_size;
    bool found;
    platform::uword order;
};

struct rgninames {
    Entry region;
    rgninames* next;
    uint8_t zone_size;
    bool found;
    platform::uword order;
};

extern netnames* nets_start;
extern netnames* nets_end;
extern netnames* nets;

extern regionnames* regions_start;
extern regionnames* regions_end;
extern regionnames* regions;

extern rgninames* regnis_start;
extern rgninames* regnis_end;
extern rgninames* regnis;

extern platform::word y;
extern platform::word fullregion;

// The new short list from the scan until it is stamped: the output that
// will take the target's place and the running CRC of the lines in it.
struct ShortList {
    platform::Output* output = nullptr;
    platform::uword crc = 0;
};
extern ShortList short_list;


// What a source list whose header CRC does not match its lines gives
// (SOURCE_CRC): a warning, an error that ends the run, or no check at all.
enum class SourceCrcCheck : unsigned char { warn, require, ignore };
extern SourceCrcCheck source_crc_check;

// What an include entry that matches nothing in the source gives
// (NOT_FOUND): a warning, or an error that leaves every list as it was.
enum class NotFoundCheck : unsigned char { warn, require };
extern NotFoundCheck not_found_check;

// The exit status of a run that finds its new lists byte for byte the ones
// in place (UNCHANGED_STATUS), so that a cron line can tell such a night.
extern uint8_t unchanged_status;
