#include "path_split.h"

namespace dos {

namespace {

platform::TextView cut(const char* start, size_t size, size_t bound) {
    return platform::TextView(start, size < bound ? size : bound);
}

}  // namespace

platform::PathParts split_path(platform::TextView path) {
    size_t start = 0;
    while (start < path.size && path[start] == ' ') ++start;
    const char* p = path.data + start;
    size_t n = path.size - start;
    if (n > path_max) n = path_max;

    platform::PathParts parts;
    parts.drive = platform::TextView(p, 0);
    size_t at = 0;
    if (n >= 2 && p[1] == ':') {
        parts.drive = cut(p, 2, drive_max);
        at = 2;
    }
    size_t name_start = at;
    for (size_t i = at; i < n; ++i)
        if (p[i] == '\\' || p[i] == '/') name_start = i + 1;
    parts.dir = cut(p + at, name_start - at, dir_max);

    size_t dot = n;
    for (size_t i = name_start; i < n; ++i)
        if (p[i] == '.') dot = i;
    parts.name = cut(p + name_start, dot - name_start, name_max);
    parts.ext = cut(p + dot, n - dot, ext_max);
    return parts;
}

}  // namespace dos
