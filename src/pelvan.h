// The run from start to end: the banner, the control file, the short list
// and its stamping.
#pragma once

#include "GLOBALS.h"

// Chooses the source, names the target, opens both and runs the scan; the
// new short list is left open for the stamping. Each failure ends the run.
void create_file();
