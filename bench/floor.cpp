// What a shape of run cannot go below on this machine, for bench/run.sh:
//   pelvan_floor read FILE           reads FILE in 1 MiB pieces and counts
//                                    its line feeds (AVX2 where present)
//   pelvan_floor write FILE OUT N    the same, writing the first N bytes read
//                                    into a new file beside OUT, then fsync,
//                                    rename to OUT and fsync of the folder
//   pelvan_floor crc FILE            prints the CRC-16 of FILE's lines after
//                                    the first, up to a Ctrl-Z (for stamping
//                                    the synthetic list's header)
//   pelvan_floor kernels FILE        reads FILE as the program reads a
//                                    list and runs the program's own skip
//                                    scan and CRC over it, stepping over
//                                    each stopped line: not a floor, but
//                                    what a default run costs with no core
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <sys/stat.h>

#include "crc16.h"
#include "line_scan.h"

namespace {

constexpr size_t piece = 1 << 20;

size_t count_portable(const char* p, size_t n) {
    size_t lines = 0;
    for (const char* end = p + n; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))));
         ++p)
        ++lines;
    return lines;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2,popcnt"))) size_t count_avx2(const char* p, size_t n) {
    size_t lines = 0, i = 0;
    const __m256i lf = _mm256_set1_epi8('\n');
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        lines += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))));
    }
    return lines + count_portable(p + i, n - i);
}
#endif

size_t count_lines(const char* p, size_t n) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    if (avx2) return count_avx2(p, n);
#endif
    return count_portable(p, n);
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int fail(const char* what) {
    std::perror(what);
    return 1;
}

// The stopped lines counted into the CRC as the runs are; a line cut by a
// piece's end counts as two, which costs the same. Read in pieces of the
// program's own buffer size.
int run_kernels(int in, const char* name) {
    using namespace platform::hosted;
    static const platform::TextView words[] = {"zone", "region", "host"};
    const LineStops stops(platform::StopWords{words, 3});
    constexpr size_t program_piece = 512 * 1024;
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::aligned_alloc(4096, program_piece)),
                                                       &std::free);
    uint16_t crc = 0;
    size_t stopped = 0;
    for (ssize_t n; (n = ::read(in, buffer.get(), program_piece)) != 0;) {
        if (n < 0) return fail(name);
        const char* bytes = buffer.get();
        const size_t got = static_cast<size_t>(n);
        for (size_t pos = 0; pos < got; ++stopped) {
            const size_t run = skip_run(bytes + pos, got - pos, stops).bytes;
            const void* lf = std::memchr(bytes + pos + run, '\n', got - pos - run);
            const size_t taken =
                lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - (bytes + pos)) + 1 : got - pos;
            crc = crc16_block(crc, bytes + pos, taken);
            pos += taken;
        }
    }
    std::printf("%05u %zu\n", crc, stopped);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s read FILE | write FILE OUT BYTES | crc FILE | kernels FILE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int in = ::open(argv[2], O_RDONLY);
    if (in < 0) return fail(argv[2]);
    if (mode == "kernels") return run_kernels(in, argv[2]);
    // On a page of its own (as the program's buffers are): the system copies
    // into page-aligned memory markedly faster.
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::aligned_alloc(4096, piece)), &std::free);
    if (mode == "crc") {
        uint16_t crc = 0;
        bool first = true, ended = false;
        for (ssize_t n; !ended && (n = ::read(in, buffer.get(), piece)) > 0;) {
            const char* p = buffer.get();
            size_t size = static_cast<size_t>(n);
            if (const void* z = std::memchr(p, 0x1A, size)) {
                size = static_cast<size_t>(static_cast<const char*>(z) - p);
                ended = true;
            }
            if (first) {
                const void* lf = std::memchr(p, '\n', size);
                if (lf == nullptr) continue;  // a first line this long is no list's
                const size_t skip = static_cast<size_t>(static_cast<const char*>(lf) - p) + 1;
                p += skip;
                size -= skip;
                first = false;
            }
            crc = platform::hosted::crc16_block(crc, p, size);
        }
        std::printf("%05u\n", crc);
        return 0;
    }
    const bool writing = mode == "write" && argc == 5;
    std::string temp;
    int out = -1;
    size_t left = 0;
    if (writing) {
        temp = std::string(argv[3]) + ".floor";
        out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) return fail(temp.c_str());
        left = std::strtoull(argv[4], nullptr, 10);
    } else if (mode != "read") {
        return 2;
    }
    size_t lines = 0;
    for (ssize_t n; (n = ::read(in, buffer.get(), piece)) > 0;) {
        lines += count_lines(buffer.get(), static_cast<size_t>(n));
        const size_t part = left < static_cast<size_t>(n) ? left : static_cast<size_t>(n);
        if (part > 0 && !write_all(out, buffer.get(), part)) return fail(temp.c_str());
        left -= part;
    }
    if (writing) {
        if (::fsync(out) != 0 || ::close(out) != 0) return fail(temp.c_str());
        if (::rename(temp.c_str(), argv[3]) != 0) return fail(argv[3]);
        std::string folder = argv[3];
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir < 0 || ::fsync(dir) != 0) return fail(folder.c_str());
        ::close(dir);
    }
    std::printf("%zu\n", lines);
    return 0;
}
