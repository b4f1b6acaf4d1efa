// The control file: its keyword lines, the include lists and the two list
// names, and the check that the configuration can be used.
#pragma once

#include "GLOBALS.h"

// Longest piece one read of the control file yields.
inline constexpr size_t control_piece_max = 78;

using Keyword = FixedText<15>;
using Operand = FixedText<control_piece_max>;

int read_control_file();
void split_string(TextView src, Keyword& kw, Operand& op);
void add_net(TextView st);
void add_region(TextView st);
void add_regioni(TextView st);
int valid_config_check();
// Ends the run: the directory of a search pattern could not be read.
[[noreturn]] void directory_unreadable(TextView pattern);

// The folder of a path as a message names it: its drive and directory, or
// "." for the current one.
TextView folder_of(TextView path);
// The message for a new file (a list, a diff) that cannot be created.
void report_cannot_create(TextView name, platform::OutputStatus status);

// Lookups of the scan. Each tells whether a Region or Host value of the zone
// `zone` is listed (an entry "Z:N" only under zone Z, any other entry in
// every zone), and marks every entry it matches as found.
bool net_listed(TextView zone, TextView value);
bool region_listed(TextView zone, TextView value);
bool regioni_listed(TextView zone, TextView value);
// net_listed by walking the list from its head, as where there is no index.
bool net_listed_by_walk(TextView zone, TextView value);

// After the scan: a warning for each include entry that the source
// `source_name` never carried, in the control file's order.
void warn_unfound_entries(TextView source_name);
