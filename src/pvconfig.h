// The control file: its keyword lines, which fill the include entries
// (pventries), the list names and the other settings, and the check that
// the configuration can be used.
#pragma once

#include "GLOBALS.h"

// Longest piece one read of the control file yields.
inline constexpr size_t control_piece_max = 78;

using Keyword = FixedText<15>;
using Operand = FixedText<control_piece_max>;

int read_control_file();
void split_string(TextView src, Keyword& kw, Operand& op);
int valid_config_check();
// Ends the run: the directory of a search pattern could not be read.
[[noreturn]] void directory_unreadable(TextView pattern);
// Ends the run where a search of `pattern` did not end well: its folder
// could not be read, an entry of it could not be looked at, or the
// pattern is too long. Returns where `result` is a match or the end.
void check_search(int result, TextView pattern, const platform::ffblk& record);

// The folder of a path as a message names it: its drive and directory, or
// "." for the current one.
TextView folder_of(TextView path);
// The message for a new file (a list, a diff) that cannot be created.
void report_cannot_create(TextView name, platform::OutputStatus status);
