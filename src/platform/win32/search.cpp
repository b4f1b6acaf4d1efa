// The directory search over FindFirstFileA and FindNextFileA, the path
// split within the 32-bit bounds, and the clock.
#include <cstring>
#include <new>

#include "internal.h"
#include "path_split.h"

namespace platform {
namespace {

struct Search {
    HANDLE find = INVALID_HANDLE_VALUE;
    std::string base;  // NAME of "NAME.*", as upper case
    bool any_extension = false;
    int attribute = 0;
};

// The user's code page's upper case, as the system's own comparison of
// names takes it. From kernel32: the user interface library that also has
// it takes tens of milliseconds to load (most of a short run under wine).
std::string upper(const char* text, size_t length) {
    std::string out(text, length);
    if (out.empty()) return out;
    const int size = static_cast<int>(out.size());
    if (::LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, text, size, out.data(), size) != size) {
        out.assign(text, length);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The system's own wildcards within the name: "*" any run, "?" one character.
bool glob(const char* pattern, size_t p_length, const char* name, size_t n_length) {
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < n_length) {
        if (p < p_length && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < p_length && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < p_length && pattern[p] == '*') ++p;
    return p == p_length;
}

// NAME.* matches NAME alone and NAME.<anything>, as DOS matches it, judged
// on the long name only: the system also matches through a short 8.3 alias,
// and such a match does not count.
bool matches(const Search& search, const char* long_name) {
    const std::string name = upper(long_name, std::strlen(long_name));
    const std::string& base = search.base;
    if (glob(base.data(), base.size(), name.data(), name.size())) return true;
    if (!search.any_extension) return false;
    for (size_t dot = 0; dot < name.size(); ++dot)
        if (name[dot] == '.' && glob(base.data(), base.size(), name.data(), dot)) return true;
    return false;
}

uint16_t pack_date(const SYSTEMTIME& t) {
    return static_cast<uint16_t>(((t.wYear - 1980) << 9) | (t.wMonth << 5) | t.wDay);
}

uint16_t pack_time(const SYSTEMTIME& t) {
    return static_cast<uint16_t>((t.wHour << 11) | (t.wMinute << 5) | (t.wSecond / 2));
}

// The last write as DOS stamps it, in local time with the offset that held
// on that date (FileTimeToLocalFileTime would apply today's daylight-saving
// offset): before 1980 there is no stamp (0), after 2107 the last day DOS
// can name.
void stamp(ffblk& record, const FILETIME& written) {
    SYSTEMTIME utc, local;
    record.ff_fdate = 0;
    record.ff_ftime = 0;
    if (!::FileTimeToSystemTime(&written, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return;
    if (local.wYear < 1980) return;
    if (local.wYear > 2107) {
        local = SYSTEMTIME{2107, 12, 0, 31, 23, 59, 58, 0};
    }
    record.ff_fdate = pack_date(local);
    record.ff_ftime = pack_time(local);
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with any extension, name devices
// in every folder: a search may offer one as if it were a file.
bool device_name(const char* name) {
    size_t stem = 0;
    while (name[stem] != '\0' && name[stem] != '.') ++stem;
    const auto up = [&](size_t i) { return (name[i] >= 'a' && name[i] <= 'z') ? static_cast<char>(name[i] - 32) : name[i]; };
    const auto is = [&](const char* word) {
        for (size_t i = 0; i < 3; ++i)
            if (up(i) != word[i]) return false;
        return true;
    };
    if (stem == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
    return stem == 4 && (is("COM") || is("LPT")) && name[3] >= '1' && name[3] <= '9';
}

// Attribute 0 asks for plain files: no directories, hidden or system files.
bool wanted(const Search& search, const WIN32_FIND_DATAA& data) {
    const DWORD unasked = (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY) &
                          ~static_cast<DWORD>(search.attribute);
    if ((data.dwFileAttributes & (unasked | FILE_ATTRIBUTE_DEVICE)) != 0 || device_name(data.cFileName)) return false;
    return std::strlen(data.cFileName) < ff_name_size && matches(search, data.cFileName);
}

void fill(ffblk* record, const WIN32_FIND_DATAA& data) {
    std::memcpy(record->ff_name, data.cFileName, std::strlen(data.cFileName) + 1);
    record->ff_fsize = data.nFileSizeHigh != 0 ? 0xFFFFFFFFu : data.nFileSizeLow;
    stamp(*record, data.ftLastWriteTime);
}

void end_search(ffblk* record) {
    auto* search = static_cast<Search*>(record->ff_state);
    if (search == nullptr) return;
    if (search->find != INVALID_HANDLE_VALUE) ::FindClose(search->find);
    delete search;
    record->ff_state = nullptr;
}

bool no_more(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES || error == ERROR_PATH_NOT_FOUND;
}

// Ends the search after a find call failed: 1 when nothing more matches,
// search_failed when the directory could not be read. The error is taken
// before closing the search can change it.
int end_after_failure(ffblk* record) {
    const DWORD error = ::GetLastError();
    end_search(record);
    if (no_more(error)) return 1;
    win32::note_failure(error);
    return search_failed;
}

// Gives the first wanted entry from `data` on; 1 when none is left,
// search_failed when the directory could not be read.
int offer_from(ffblk* record, WIN32_FIND_DATAA& data) {
    auto* search = static_cast<Search*>(record->ff_state);
    for (;;) {
        if (wanted(*search, data)) {
            fill(record, data);
            return 0;
        }
        if (!::FindNextFileA(search->find, &data)) return end_after_failure(record);
    }
}

}  // namespace

int findfirst(TextView pattern, ffblk* record, int attribute) {
    record->ff_state = nullptr;
    record->ff_name[0] = '\0';
    std::string text;
    if (!win32::ansi_name(pattern, text)) return 1;
    size_t name_start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\\' || text[i] == '/' || (i == 1 && text[i] == ':')) name_start = i + 1;
    // No entry's name is longer than ff_name_size - 1, and the system
    // searches for no path of MAX_PATH characters or more.
    const size_t bare = text.size() - name_start;
    const size_t stem = bare >= 2 && text.compare(text.size() - 2, 2, ".*") == 0 ? bare - 2 : bare;
    if (text.size() >= MAX_PATH || stem >= ff_name_size) return search_name_too_long;
    auto* search = new (std::nothrow) Search;
    if (search == nullptr) {
        win32::note_failure(ERROR_NOT_ENOUGH_MEMORY);
        return search_failed;
    }
    std::string base = text.substr(name_start);
    if (base.size() >= 2 && base.compare(base.size() - 2, 2, ".*") == 0) {
        base.resize(base.size() - 2);
        search->any_extension = true;
    }
    search->base = upper(base.data(), base.size());
    search->attribute = attribute;
    record->ff_state = search;
    WIN32_FIND_DATAA data;
    search->find = ::FindFirstFileA(text.c_str(), &data);
    if (search->find == INVALID_HANDLE_VALUE) return end_after_failure(record);
    return offer_from(record, data);
}

int findnext(ffblk* record) {
    auto* search = static_cast<Search*>(record->ff_state);
    if (search == nullptr) return 1;
    WIN32_FIND_DATAA data;
    if (!::FindNextFileA(search->find, &data)) return end_after_failure(record);
    return offer_from(record, data);
}

void findclose(ffblk* record) { end_search(record); }

// Cut at 260; the drive at 2, every other part at 255.
PathParts fnsplit(TextView path) {
    constexpr PathBounds bounds{260, 2, 255, 255, 255, false};
    return split_drive_path(path, bounds);
}

LocalTime local_time() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return LocalTime{now.wYear, static_cast<uint8_t>(now.wMonth), static_cast<uint8_t>(now.wDay),
                     static_cast<uint8_t>(now.wHour), static_cast<uint8_t>(now.wMinute),
                     static_cast<uint8_t>(now.wSecond)};
}

}  // namespace platform
