// The progress display of the scan: a label for each region and net as it
// goes by, and "- Added" beside those taken, from row `y` down.
#pragma once

#include "GLOBALS.h"

void region_label(TextView num);
void net_label(TextView num);
void added_mark();
