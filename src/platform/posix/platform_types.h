// Widths and bounds of the hosted POSIX build.
#pragma once

#include <stddef.h>
#include <stdint.h>

using platform_word = int32_t;
using platform_uword = uint32_t;

namespace platform {
// Longest bare file name a directory entry can have, with its zero.
inline constexpr size_t ff_name_size = 256;
}  // namespace platform

namespace platform {
// Characters that begin an option on the command line. A "/" begins an
// absolute path here, so it names a file rather than marking an option.
inline constexpr char option_chars[] = "-";
}  // namespace platform
