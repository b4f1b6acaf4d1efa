// The plain method: a byte at a time, for any processor, and the rule the
// wider methods are tested against.
#include "line_scan_kernels.h"

namespace platform::hosted::scan_kernels {

namespace {

// Bit i of each mask stands for p[i], so p must have chunk readable bytes. A byte can show in two
// masks at once: a blank that is also a stop byte sets both bits.
Masks classify_portable(const unsigned char* p, const LineStops& stops) {
    Masks m{0, 0, 0, 0, 0};
    for (unsigned i = 0; i < chunk; ++i) {
        const uint64_t bit = uint64_t{1} << i;
        const unsigned char c = p[i];
        if (c == '\n') m.lf |= bit;
        if (c == '\r') m.cr |= bit;
        if (c == ' ') m.blank |= bit;
        if (c == 0x1A || c == 0 || c >= 0x80) m.bad |= bit;
        for (size_t s = 0; s < stops.count(); ++s)
            if (c == stops[s]) m.stop |= bit;
    }
    return m;
}

class SkipPortable {
public:
    explicit SkipPortable(const LineStops& stops) : stops_(stops) {}
    SkipMasks operator()(const unsigned char* p) const {
        SkipMasks m{0, 0, 0, 0, 0, 0, 0};
        for (unsigned i = 0; i < chunk; ++i) {
            const uint64_t bit = uint64_t{1} << i;
            const unsigned char c = p[i];
            if (c == '\n') m.lf |= bit;
            if (c == '\r') m.cr |= bit;
            if (c == 0x1A) m.ctrl_z |= bit;
            if (c == 0) m.nul |= bit;
            if (c >= 0x80) m.high |= bit;
            if (c == ' ') m.blank |= bit;
            // The fold bits are set in the byte before it meets the keys. With a fold of 0x20, 'A'
            // (0x41) and 'a' (0x61) both become 0x61 and match one key, where classify_portable
            // compares exact bytes.
            const auto folded = static_cast<unsigned char>(c | stops_.fold());
            for (size_t k = 0; k < stops_.key_count(); ++k)
                if (folded == stops_.key(k)) m.stop |= bit;
        }
        return m;
    }

private:
    // Held by reference, so the stops must outlive this object.
    const LineStops& stops_;
};

}  // namespace

CleanRun scan_portable(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines(p, size, ByFunction<classify_portable>(stops), stops);
}

SkipRun skip_portable(const unsigned char* p, size_t size, const LineStops& stops) {
    return skip_lines(p, size, SkipPortable(stops), stops);
}

// A blank counts only with a line end right behind it: "a \n" gives true, "a " gives false,
// because i + 1 < size keeps the look ahead inside the buffer.
bool normalising_changes_portable(const unsigned char* p, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (p[i] >= 0x80 || (p[i] == ' ' && i + 1 < size && (p[i + 1] == '\r' || p[i + 1] == '\n'))) return true;
    return false;
}

}  // namespace platform::hosted::scan_kernels
