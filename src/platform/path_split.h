// The drive-letter path split that the DOS and the Windows builds share:
// drive, directory (with its closing separator), name and extension (with
// its dot), each cut to the platform's bounds. Both separators count.
// Freestanding: no library beyond the language.
#pragma once

#include "platform/platform.h"

namespace platform {

struct PathBounds {
    size_t path, drive, dir, name, ext;
    bool skip_leading_blanks;
};

namespace path_split_detail {
constexpr TextView cut(const char* start, size_t size, size_t bound) {
    return TextView(start, size < bound ? size : bound);
}
}  // namespace path_split_detail

constexpr PathParts split_drive_path(TextView path, const PathBounds& bounds) {
    using path_split_detail::cut;
    size_t start = 0;
    if (bounds.skip_leading_blanks)
        while (start < path.size && path[start] == ' ') ++start;
    const char* p = path.data + start;
    size_t n = path.size - start;
    if (n > bounds.path) n = bounds.path;

    PathParts parts;
    parts.drive = TextView(p, 0);
    size_t at = 0;
    if (n >= 2 && p[1] == ':') {
        parts.drive = cut(p, 2, bounds.drive);
        at = 2;
    }
    size_t name_start = at;
    for (size_t i = at; i < n; ++i)
        if (p[i] == '\\' || p[i] == '/') name_start = i + 1;
    parts.dir = cut(p + at, name_start - at, bounds.dir);

    size_t dot = n;
    for (size_t i = name_start; i < n; ++i)
        if (p[i] == '.') dot = i;
    parts.name = cut(p + name_start, dot - name_start, bounds.name);
    parts.ext = cut(p + dot, n - dot, bounds.ext);
    return parts;
}

}  // namespace platform
