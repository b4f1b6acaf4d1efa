// The single scan of the source list: the zone part and the wanted segments
// go into the new short list, while the progress display names each region
// and net and marks those that are added.
#pragma once

#include "GLOBALS.h"

// Longest piece one read of the nodelist yields.
inline constexpr size_t list_piece_max = 253;

using ListLine = FixedText<255>;
using KeywordClass = FixedText<19>;
using Value = FixedText<255>;

// Copies what is wanted of `source` into the open short list and closes the
// source. A read or write failure, or a list without a Zone line, ends the run.
void scan_list(platform::File* source);

int compare(TextView dline, TextView keyword);
int keyword_line(TextView dline, KeywordClass& keyword);
void get_num(Value& num, TextView txt);
int wanted_keyword(TextView srcline, TextView keyword);
