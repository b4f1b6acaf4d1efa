// The least a Windows program reading a list can cost, for bench/run.sh:
// reads FILE in 1 MiB pieces with ReadFile and touches none of the bytes,
// as cat does on Linux.
//   read_probe.exe FILE
#include <windows.h>

#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 2) return 2;
    const HANDLE file = ::CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::vector<char> buffer(1 << 20);
    unsigned long long total = 0;
    DWORD got = 0;
    while (::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) total += got;
    ::CloseHandle(file);
    std::printf("%llu\n", total);
    return 0;
}
