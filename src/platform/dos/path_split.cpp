/*
 * Hands the path to the shared drive-path splitter with the DOS length limits, keeping no state.
 */
#include "path_split.h"

#include "platform/path_split.h"

namespace dos {

platform::PathParts split_path(platform::TextView path) {
    constexpr platform::PathBounds bounds{path_max, drive_max, dir_max, name_max, ext_max, true};
    return platform::split_drive_path(path, bounds);
}

}  // namespace dos
