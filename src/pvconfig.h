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
