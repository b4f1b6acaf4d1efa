// The local time from DOS: the date (function 0x2A) and the time (0x2C).
#include "platform/platform.h"

#include "dos_calls.h"

namespace {

struct DosDate {
    uint16_t year;
    uint8_t month, day;
    bool operator==(const DosDate&) const = default;
};

DosDate dos_date() {
    dos::Regs r;
    r.ax = 0x2A00;
    dos::int21(r);
    return DosDate{r.cx, static_cast<uint8_t>(r.dx >> 8), static_cast<uint8_t>(r.dx & 0xFF)};
}

}  // namespace

namespace platform {

LocalTime local_time() {
    // The date is asked again after the time, so that a run at midnight
    // never pairs one day's date with the next day's time.
    DosDate date = dos_date();
    dos::Regs r;
    for (;;) {
        r = dos::Regs{};
        r.ax = 0x2C00;
        dos::int21(r);
        const DosDate again = dos_date();
        if (again == date) break;
        date = again;
    }
    return LocalTime{date.year, date.month, date.day, static_cast<uint8_t>(r.cx >> 8),
                     static_cast<uint8_t>(r.cx & 0xFF), static_cast<uint8_t>(r.dx >> 8)};
}

}  // namespace platform
