#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

struct Search {
    DIR* dir = nullptr;
    std::string dir_part;  // as the pattern gave it, with its closing "/"
    std::string base;      // NAME of "NAME.*"
    bool any_extension = false;
};

bool equal_nocase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

// NAME.* matches NAME alone and NAME.<anything>, as DOS matches it.
bool matches(const Search& search, const char* entry) {
    const size_t n = search.base.size();
    const size_t length = std::strlen(entry);
    if (length < n || !equal_nocase(entry, search.base.data(), n)) return false;
    if (length == n) return true;
    return search.any_extension && entry[n] == '.';
}

uint16_t pack_date(const std::tm& t) {
    return static_cast<uint16_t>(((t.tm_year + 1900 - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

uint16_t pack_time(const std::tm& t) {
    return static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

// The last write as DOS stamps it, in local time: before 1980 there is no
// stamp (0), after 2107 the last day DOS can name.
void stamp(ffblk& record, time_t when) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr || local.tm_year + 1900 < 1980) {
        record.ff_fdate = 0;
        record.ff_ftime = 0;
        return;
    }
    if (local.tm_year + 1900 > 2107) {
        local = std::tm{};
        local.tm_year = 2107 - 1900;
        local.tm_mon = 11;
        local.tm_mday = 31;
        local.tm_hour = 23;
        local.tm_min = 59;
        local.tm_sec = 58;
    }
    record.ff_fdate = pack_date(local);
    record.ff_ftime = pack_time(local);
}

void end_search(ffblk* record) {
    auto* search = static_cast<Search*>(record->ff_state);
    if (search == nullptr) return;
    if (search->dir != nullptr) ::closedir(search->dir);
    delete search;
    record->ff_state = nullptr;
}

enum class Offer : unsigned char { match, passed, unreadable };

// Plain files only (a link counts by what it leads to); dot names are hidden.
// An entry that is gone, or a link that leads nowhere, is no file; one that
// cannot be looked at may be the newest member, and is never passed over.
Offer offer(Search& search, const dirent& entry, ffblk* record) {
    if (entry.d_name[0] == '.' || !matches(search, entry.d_name)) return Offer::passed;
    const size_t length = std::strlen(entry.d_name);
    if (length >= ff_name_size) return Offer::passed;
    struct stat info {};
    const std::string path = search.dir_part + entry.d_name;
    std::memcpy(record->ff_name, entry.d_name, length + 1);
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return Offer::passed;
        posix::note_failure();
        return Offer::unreadable;
    }
    if (!S_ISREG(info.st_mode)) return Offer::passed;
    record->ff_fsize = info.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(info.st_size);
    stamp(*record, info.st_mtime);
    return Offer::match;
}

}  // namespace

int findnext(ffblk* record) {
    auto* search = static_cast<Search*>(record->ff_state);
    if (search == nullptr) return 1;
    for (;;) {
        // readdir tells its end from a failure only through errno.
        errno = 0;
        const dirent* entry = ::readdir(search->dir);
        if (entry == nullptr) {
            const int error = errno;
            end_search(record);
            if (error == 0) return 1;
            posix::note_failure(error);
            return search_failed;
        }
        switch (offer(*search, *entry, record)) {
            case Offer::match: return 0;
            case Offer::passed: break;
            case Offer::unreadable: end_search(record); return search_entry_unreadable;
        }
    }
}

int findfirst(TextView pattern, ffblk* record, int) {
    record->ff_state = nullptr;
    if (std::memchr(pattern.data, '\0', pattern.size) != nullptr) return 1;
    const std::string text(pattern.data, pattern.size);
    const size_t slash = text.rfind('/');
    auto* search = new Search;
    search->dir_part = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    search->base = text.substr(slash == std::string::npos ? 0 : slash + 1);
    if (search->base.size() >= 2 && search->base.compare(search->base.size() - 2, 2, ".*") == 0) {
        search->base.resize(search->base.size() - 2);
        search->any_extension = true;
    }
    search->dir = ::opendir(search->dir_part.empty() ? "." : search->dir_part.c_str());
    record->ff_state = search;
    if (search->dir == nullptr) {
        // A directory that is not there holds no match; one that is there
        // but cannot be read is a failed read, not an empty family.
        const int error = errno;
        end_search(record);
        if (error == ENOENT || error == ENOTDIR) return 1;
        posix::note_failure(error);
        return search_failed;
    }
    return findnext(record);
}

void findclose(ffblk* record) { end_search(record); }

PathParts fnsplit(TextView path) {
    size_t name_start = 0;
    for (size_t i = 0; i < path.size; ++i)
        if (path[i] == '/') name_start = i + 1;
    size_t dot = path.size;
    for (size_t i = name_start; i < path.size; ++i)
        if (path[i] == '.') dot = i;
    PathParts parts;
    parts.drive = TextView(path.data, 0);
    parts.dir = TextView(path.data, name_start);
    parts.name = TextView(path.data + name_start, dot - name_start);
    parts.ext = TextView(path.data + dot, path.size - dot);
    return parts;
}

}  // namespace platform
