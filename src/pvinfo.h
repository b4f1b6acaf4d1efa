// The answers to -h, -?, --help and --version on the builds that take them,
// and the version text the banner shows.
#pragma once

#include "text.h"

#ifndef PELVAN_VERSION
#error "PELVAN_VERSION comes from the build (the project version)"
#endif

inline constexpr TextView program_version = PELVAN_VERSION;

// When an argument asks for the usage or the version (where the platform
// takes those options), writes it to standard output and gives true: the run
// then ends with status 0, having read and written no file.
bool answer_info_option(int argc, char* argv[]);

// On the builds that take options, a warning for each argument that begins
// like an option and is none of them; the run goes on without it.
void warn_unknown_options(int argc, char* argv[]);
