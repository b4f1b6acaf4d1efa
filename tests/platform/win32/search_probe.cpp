// Runs the Windows layer's directory search in wine, for the checks in
// search_wine.py:
//   search_probe find PATTERN    each match: name, packed date and time (hex)
//   search_probe system PATTERN  each name FindFirstFileA itself gives
//   search_probe short NAME      the name's 8.3 alias
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform.h"

int main(int argc, char* argv[]) {
    if (argc != 3) return 2;
    const char* what = argv[1];
    const char* name = argv[2];
    if (std::strcmp(what, "short") == 0) {
        char alias[MAX_PATH];
        const DWORD n = ::GetShortPathNameA(name, alias, sizeof alias);
        std::printf("%.*s\n", static_cast<int>(n < sizeof alias ? n : 0), alias);
    } else if (std::strcmp(what, "system") == 0) {
        WIN32_FIND_DATAA data;
        const HANDLE find = ::FindFirstFileA(name, &data);
        if (find == INVALID_HANDLE_VALUE) return 0;
        do std::printf("%s\n", data.cFileName);
        while (::FindNextFileA(find, &data));
        ::FindClose(find);
    } else if (std::strcmp(what, "find") == 0) {
        platform::ffblk record;
        const platform::TextView pattern(name, std::strlen(name));
        int got = platform::findfirst(pattern, &record, 0);
        for (; got == 0; got = platform::findnext(&record))
            std::printf("%s %04x %04x\n", record.ff_name, record.ff_fdate, record.ff_ftime);
        if (got == platform::search_failed) return 1;
    } else {
        return 2;
    }
    return 0;
}
