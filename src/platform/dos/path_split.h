// The DOS path split: drive, directory, name and extension of a path, each
// cut to the bounds of DOS names. Pure, so that it is tested on the host.
#pragma once

#include "platform/platform.h"

namespace dos {

inline constexpr size_t path_max = 80;
inline constexpr size_t drive_max = 2;
inline constexpr size_t dir_max = 65;
inline constexpr size_t name_max = 8;
inline constexpr size_t ext_max = 4;

// Leading blanks are skipped and the path is cut at 80 characters before it
// is split. Both separators count, as DOS accepts both.
platform::PathParts split_path(platform::TextView path);

}  // namespace dos
