#include <time.h>

#include "platform.h"

namespace platform {

// The local time as TZ and the system's zone say.
LocalTime local_time() {
    const time_t now = ::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local) == nullptr) return LocalTime{1980, 1, 1, 0, 0, 0};
    const int year = local.tm_year + 1900;
    return LocalTime{static_cast<uint16_t>(year < 1980 ? 1980 : year), static_cast<uint8_t>(local.tm_mon + 1),
                     static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_hour),
                     static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(local.tm_sec)};
}

}  // namespace platform
