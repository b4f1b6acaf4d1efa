/*
 * Walks a format once from left to right and hands a sink its text, padding and values as separate
 * pieces, in output order. Each conversion first flushes the literal text before it, then takes
 * the next argument. Padding and numbers go out marked as the program's own; only string values
 * are marked as outside text.
 */
#include "format.h"

namespace {

// Right-aligned in `width` columns, filled with zeros where `zeros` says so
// and with blanks elsewhere; a longer number takes more room.
void emit_number(FormatSink sink, void* context, unsigned long value, size_t width, bool zeros) {
    // Filled from the end backwards, so 42 in five zero-filled columns takes the last two bytes
    // and then three zeros before them. The array also caps the width at 40.
    char digits[40];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && at > 0);
    while (sizeof digits - at < width && at > 0) digits[--at] = zeros ? '0' : ' ';
    sink(context, TextView(digits + at, sizeof digits - at), platform::Origin::own);
}

void emit_padded(FormatSink sink, void* context, TextView value, size_t width) {
    static constexpr char blanks[] = "                                ";
    // A value wider than its field gets no padding; subtracting without the test would wrap to a
    // huge count.
    size_t pad = value.size < width ? width - value.size : 0;
    while (pad > 0) {
        const size_t chunk = pad < sizeof blanks - 1 ? pad : sizeof blanks - 1;
        sink(context, TextView(blanks, chunk), platform::Origin::own);
        pad -= chunk;
    }
    if (!value.empty()) sink(context, value, platform::Origin::outside);
}

}  // namespace

void format_to(FormatSink sink, void* context, const char* format, const FormatArg* args, size_t count) {
    size_t next_arg = 0;
    const char* literal = format;
    const char* p = format;
    auto flush_literal = [&](const char* end) {
        if (end > literal) sink(context, TextView(literal, static_cast<size_t>(end - literal)), platform::Origin::own);
    };
    while (*p != '\0') {
        if (*p != '%') {
            ++p;
            continue;
        }
        flush_literal(p);
        const char* conv = p + 1;
        const bool zeros = *conv == '0';
        size_t width = 0;
        while (*conv >= '0' && *conv <= '9') width = width * 10 + static_cast<size_t>(*conv++ - '0');
        // A conversion past the last argument prints as empty text or 0 instead of reading beyond
        // the array.
        const FormatArg arg = next_arg < count ? args[next_arg] : FormatArg();
        if (*conv == 's') {
            ++next_arg;
            emit_padded(sink, context, arg.text, width);
        } else if (*conv == 'u') {
            ++next_arg;
            emit_number(sink, context, arg.number, width, zeros);
        } else {
            // "%%", or a conversion this formatter does not know: kept as text
            literal = (*conv == '%') ? conv : p;
            // For "100%% done" the first sign is skipped and the second begins the next literal,
            // "% done". A lone sign at the end steps onto the terminator, and the last flush
            // writes it.
            p = (*conv == '%') ? conv + 1 : p + 1;
            continue;
        }
        p = conv + 1;
        literal = p;
    }
    flush_literal(p);
}
