/*
 * Defines the settings and lists that a run's phases share, with defaults that warn rather than
 * fail and remove no old files.
 */
#include "GLOBALS.h"

Name ctlname;
Name sourcelist;
Name targetlist;
TextView nodediff;
TextView targetdiff;
HeaderStyle header_style = HeaderStyle::classic;
uint16_t keep_count = 0;

netnames* nets_start = nullptr;
netnames* nets_end = nullptr;
netnames* nets = nullptr;

regionnames* regions_start = nullptr;
regionnames* regions_end = nullptr;
regionnames* regions = nullptr;

rgninames* regnis_start = nullptr;
rgninames* regnis_end = nullptr;
rgninames* regnis = nullptr;

platform::word y = 0;
platform::word fullregion = 0;

ShortList short_list;
SourceCrcCheck source_crc_check = SourceCrcCheck::warn;
NotFoundCheck not_found_check = NotFoundCheck::warn;
// With 0, a successful run that replaced no file exits like one that did.
uint8_t unchanged_status = 0;
