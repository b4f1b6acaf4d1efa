// The least a Windows program reading a list can cost, for bench/run.sh:
// reads FILE in 1 MiB pieces and counts its line feeds, nothing more.
//   read_probe.exe FILE
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 2) return 2;
    const HANDLE file = ::CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::vector<char> buffer(1 << 20);
    size_t lines = 0;
    DWORD got = 0;
    while (::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
        for (const char *p = buffer.data(), *end = p + got;
             (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))); ++p)
            ++lines;
    ::CloseHandle(file);
    std::printf("%u\n", static_cast<unsigned>(lines));
    return 0;
}
