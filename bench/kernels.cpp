// Throughput of the block services on this machine, in GB/s, one line each:
//   pelvan_kernels LIST
//   pelvan_kernels sets       the kernel sets this processor has, widest first
//   pelvan_kernels features   the processor's features that choose a set, and
//                             the set in force (PELVAN_KERNELS narrows it)
//   crc-table GBPS / crc-slicing8 GBPS / crc-clmul GBPS / crc-wide-clmul GBPS / crc-block GBPS
//   scan-portable GBPS / scan-sse2 GBPS / ... (each method this processor has)
//   skip-portable GBPS / skip-sse2 GBPS / ... (the same, lines passed over)
// The CRC runs over a 256 KiB block; the scan over LIST in 256 KiB blocks,
// stepping over each line that ends a clean run as a line reader would.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "CALC_CRC.h"
#include "crc16.h"
#include "kernel_set.h"
#include "line_scan.h"

namespace {

using namespace platform::hosted;
using Clock = std::chrono::steady_clock;

constexpr size_t block = 256 * 1024;

// The core's step: one table look-up a byte.
uint16_t table_crc(uint16_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    platform::uword c = crc;
    for (size_t i = 0; i < size; ++i)
        c = static_cast<platform::uword>(crctab.entry[((c >> 8) ^ p[i]) & 0xFFu] ^ static_cast<platform::uword>(c << 8));
    return static_cast<uint16_t>(c);
}

volatile unsigned sink;

// Best of five timings of `work`, each repeated for about 0.1 s; GB/s.
template <class Work>
double gbps(size_t bytes_per_call, Work work) {
    double best = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        size_t calls = 0;
        const auto start = Clock::now();
        double seconds = 0;
        do {
            work();
            ++calls;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < 0.1);
        const double rate = static_cast<double>(bytes_per_call) * static_cast<double>(calls) / seconds / 1e9;
        if (rate > best) best = rate;
    }
    return best;
}

void crc_rates() {
    std::vector<unsigned char> data(block);
    std::mt19937 random(1);
    for (unsigned char& b : data) b = static_cast<unsigned char>(random());
    struct Method {
        const char* name;
        uint16_t (*crc)(uint16_t, const void*, size_t);
        bool supported;
    } methods[] = {{"crc-table", table_crc, true},
                   {"crc-slicing8", crc16_slicing8, true},
                   {"crc-clmul", crc16_clmul, crc16_clmul_supported()},
                   {"crc-clmul256", crc16_clmul256, crc16_clmul256_supported()},
                   {"crc-wide-clmul", crc16_wide_clmul, crc16_wide_clmul_supported()},
                   {"crc-block", crc16_block, true}};
    for (const Method& m : methods) {
        if (!m.supported) continue;
        uint16_t crc = 0;
        std::printf("%s %.2f\n", m.name, gbps(data.size(), [&] { crc = m.crc(crc, data.data(), data.size()); }));
        sink = crc;
    }
}

// Seconds to scan the list in clean runs and stepped-over lines, block by
// block as a reader fills its buffer: the copy into the buffer (the read)
// is not counted, only the scan of the buffer, which is then in the cache.
template <class Scan>
double scan_seconds(const std::string& list, std::vector<char>& buffer, Scan scan) {
    double seconds = 0;
    for (size_t at = 0; at < list.size();) {
        const size_t size = std::min(buffer.size(), list.size() - at);
        std::memcpy(buffer.data(), list.data() + at, size);
        const auto start = Clock::now();
        size_t in = 0;
        while (in < size) {
            const CleanRun run = scan(buffer.data() + in, size - in);
            in += run.bytes;
            if (in == size) break;
            const void* lf = std::memchr(buffer.data() + in, '\n', size - in);
            if (lf == nullptr) break;  // the line goes on in the next block
            in = static_cast<size_t>(static_cast<const char*>(lf) - buffer.data()) + 1;
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        at += in;
    }
    return seconds;
}

void scan_rates(const char* name) {
    std::ifstream in(name, std::ios::binary);
    const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (list.empty()) {
        std::fprintf(stderr, "cannot read %s\n", name);
        return;
    }
    static const platform::TextView words[] = {"zone", "region", "host"};
    const LineStops stops(platform::StopWords{words, 3});
    std::vector<char> buffer(block);
    struct Method {
        const char* name;
        ScanMethod method;
    } methods[] = {{"scan-portable", ScanMethod::portable},
                   {"scan-sse2", ScanMethod::sse2},
                   {"scan-avx2", ScanMethod::avx2},
                   {"scan-avx512", ScanMethod::avx512}};
    for (const Method& m : methods) {
        if (!scan_method_supported(m.method)) continue;
        double best = 1e300;
        for (int attempt = 0; attempt < 3; ++attempt)
            best = std::min(best, scan_seconds(list, buffer, [&](const char* data, size_t size) {
                                return clean_run_with(m.method, data, size, stops);
                            }));
        std::printf("%s %.2f\n", m.name, static_cast<double>(list.size()) / best / 1e9);
    }
    for (const Method& m : methods) {
        if (!scan_method_supported(m.method)) continue;
        double best = 1e300;
        for (int attempt = 0; attempt < 3; ++attempt)
            best = std::min(best, scan_seconds(list, buffer, [&](const char* data, size_t size) {
                                return CleanRun{skip_run_with(m.method, data, size, stops).bytes, 0, 0};
                            }));
        std::printf("skip-%s %.2f\n", m.name + 5, static_cast<double>(list.size()) / best / 1e9);
    }
}

}  // namespace

void print_sets() {
    for (int set = static_cast<int>(widest_kernel_set()); set >= 0; --set)
        std::printf("%s\n", kernel_set_name(static_cast<KernelSet>(set)));
}

void print_features() {
    std::printf("features:");
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const struct {
        const char* name;
        bool present;
    } features[] = {{"sse4.2", __builtin_cpu_supports("sse4.2") != 0},         {"pclmul", __builtin_cpu_supports("pclmul") != 0},
                    {"avx2", __builtin_cpu_supports("avx2") != 0},             {"bmi", __builtin_cpu_supports("bmi") != 0},
                    {"vpclmulqdq", __builtin_cpu_supports("vpclmulqdq") != 0}, {"avx512f", __builtin_cpu_supports("avx512f") != 0},
                    {"avx512bw", __builtin_cpu_supports("avx512bw") != 0}};
    for (const auto& f : features)
        if (f.present) std::printf(" %s", f.name);
#endif
    std::printf("; widest set %s; in force %s; CRC fold %s\n", kernel_set_name(widest_kernel_set()),
                kernel_set_name(kernel_set()), crc16_fold_name());
}

int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "sets") == 0) {
        print_sets();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "features") == 0) {
        print_features();
        return 0;
    }
    crc_rates();
    if (argc > 1) scan_rates(argv[1]);
    return 0;
}
