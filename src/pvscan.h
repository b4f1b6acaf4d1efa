// The single scan of the source list: the zone part and the wanted segments
// go into the new short list, while the progress display names each region
// and net and marks those that are added.
#pragma once

#include "pvlines.h"

using KeywordClass = FixedText<19>;
using Value = FixedText<255>;

// Copies what is wanted of `source` into the open short list. A read or
// write failure, or a list without a Zone line, ends the run.
void scan_list(LineSource& source);

int compare(TextView dline, TextView keyword);
int keyword_line(TextView dline, KeywordClass& keyword);
void get_num(Value& num, TextView txt);
int wanted_keyword(TextView srcline, TextView keyword);
