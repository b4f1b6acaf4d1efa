// The run from start to end, and the extraction of the short list: choosing
// the source, naming the target, and the scan with its progress display.
#pragma once

#include "GLOBALS.h"

// Longest piece one read of the nodelist yields.
inline constexpr size_t list_piece_max = 253;

using ListLine = FixedText<255>;
using KeywordClass = FixedText<19>;
using Value = FixedText<255>;

int find_newest_bydate(TextView fspec, BareName& foundname);
void create_file();

int compare(TextView dline, TextView keyword);
int keyword_line(TextView dline, KeywordClass& keyword);
void get_num(Value& num, TextView txt);
int wanted_keyword(TextView srcline, TextView keyword);
