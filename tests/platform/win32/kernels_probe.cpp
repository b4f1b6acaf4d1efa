// The block kernels as the 32-bit Windows build compiles them (its
// intrinsics, 64-bit masks and processor checks), run in wine: every method
// this processor has must give the portable method's answers, and the
// folding CRC the table's. Exit status 0 when all agree.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "crc16.h"
#include "line_scan.h"

using namespace platform::hosted;

namespace {

// The portable method is left out because its answers are the reference. Index m reads both
// arrays, so a method added to one needs its name at the same place in the other.
constexpr ScanMethod methods[] = {ScanMethod::sse2, ScanMethod::avx2, ScanMethod::avx512};
const char* const method_names[] = {"SSE2", "AVX2", "AVX-512"};

// Lines near the lengths that matter, of bytes that each end a run somewhere.
std::string random_list(std::mt19937& random) {
    // Seventeen bytes with the closing zero, so the inclusive draw from 0 to sizeof bytes - 2
    // stops at index 15, the last character. Repeated characters are drawn more often.
    static const char bytes[] = "abcZRH,,,,  \r\x1A\x80\xFF";
    std::string list;
    while (list.size() < 20000) {
        const size_t length = std::uniform_int_distribution<size_t>(0, 3)(random) == 0
                                  ? std::uniform_int_distribution<size_t>(250, 256)(random)
                                  : std::uniform_int_distribution<size_t>(0, 80)(random);
        for (size_t i = 0; i < length; ++i) {
            const bool odd = std::uniform_int_distribution<int>(0, 400)(random) == 0;
            list += odd ? bytes[std::uniform_int_distribution<size_t>(0, sizeof bytes - 2)(random)] : 'x';
        }
        if (std::uniform_int_distribution<int>(0, 1)(random) == 0) list += '\r';
        list += '\n';
    }
    list[0] = ',';
    return list;
}

bool same(const CleanRun& a, const CleanRun& b) {
    return a.bytes == b.bytes && a.lines == b.lines && a.lf_only == b.lf_only;
}

// Whether normalising would change a line of the bytes: a byte from 0x80
// up, a bare line feed, a blank before the line's end.
bool altered(const char* p, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(p[i]) >= 0x80) return true;
        if (p[i] != '\n') continue;
        if (i == 0 || p[i - 1] != '\r') return true;
        if (i >= 2 && p[i - 2] == ' ') return true;
    }
    return false;
}

// The same run, its flag as the portable skip's, or plain where that errs
// on the safe side and the run's lines bear it out (the 32-bit SSE2 and
// AVX2 skips look at fewer bytes past the run's end).
bool same_skip(const SkipRun& skip, const SkipRun& want, const char* data) {
    if (skip.bytes != want.bytes) return false;
    return skip.plain == want.plain || (skip.plain && !altered(data, skip.bytes));
}

}  // namespace

int main() {
    static const platform::TextView words[] = {"zone", "region", "host"};
    const LineStops stops(platform::StopWords{words, 3});
    std::mt19937 random(7);
    int failures = 0;
    for (size_t m = 0; m < sizeof methods / sizeof methods[0]; ++m) {
        if (!scan_method_supported(methods[m])) {
            std::printf("%s: not on this processor\n", method_names[m]);
            continue;
        }
        size_t checked = 0;
        for (int trial = 0; trial < 200; ++trial) {
            const std::string list = random_list(random);
            const size_t start = std::uniform_int_distribution<size_t>(0, 70)(random);
            const char* data = list.data() + start;
            const size_t size = list.size() - start - std::uniform_int_distribution<size_t>(0, 70)(random);
            const CleanRun want = clean_run_with(ScanMethod::portable, data, size, stops);
            const SkipRun want_skip = skip_run_with(ScanMethod::portable, data, size, stops);
            const SkipRun skip = skip_run_with(methods[m], data, size, stops);
            if (!same(clean_run_with(methods[m], data, size, stops), want) || !same_skip(skip, want_skip, data)) {
                std::printf("%s: differs from the portable scan in trial %d\n", method_names[m], trial);
                ++failures;
                break;
            }
            checked += want.lines;
        }
        std::printf("%s: agrees (%zu clean lines)\n", method_names[m], checked);
    }
    struct Folding {
        const char* name;
        uint16_t (*crc)(uint16_t, const void*, size_t);
        bool supported;
    } foldings[] = {{"folding CRC", crc16_clmul, crc16_clmul_supported()},
                    {"256-bit folding CRC", crc16_clmul256, crc16_clmul256_supported()},
                    {"wide folding CRC", crc16_wide_clmul, crc16_wide_clmul_supported()}};
    for (const Folding& f : foldings) {
        if (!f.supported) {
            std::printf("%s: not on this processor\n", f.name);
            continue;
        }
        for (int trial = 0; trial < 200 && failures == 0; ++trial) {
            const std::string list = random_list(random);
            const size_t size = std::uniform_int_distribution<size_t>(0, list.size())(random);
            const auto crc = static_cast<uint16_t>(trial * 0x9E37);
            if (f.crc(crc, list.data() + 1, size - (size > 0)) != crc16_slicing8(crc, list.data() + 1, size - (size > 0))) {
                std::printf("%s: differs in trial %d\n", f.name, trial);
                ++failures;
            }
        }
        if (failures == 0) std::printf("%s: agrees\n", f.name);
    }
    return failures == 0 ? 0 : 1;
}
