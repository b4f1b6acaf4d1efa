// Formatting of the program's texts. Formats know "%s", "%Ns" (right-aligned
// in N columns; a longer value takes more room), "%u", "%Nu" (the same) and
// "%0Nu" (filled with zeros: "%05u" of 616 is 00616). The format's own
// text is the program's, the values are outside text, and each piece handed
// to a sink says which it is.
#pragma once

#include "text.h"

struct FormatArg {
    bool is_number = false;
    TextView text;
    unsigned long number = 0;

    constexpr FormatArg() = default;
    constexpr FormatArg(TextView value) : text(value) {}
    template <size_t N>
    constexpr FormatArg(const FixedText<N>& value) : text(value.view()) {}
    constexpr FormatArg(unsigned long value) : is_number(true), number(value) {}
    constexpr FormatArg(unsigned value) : is_number(true), number(value) {}
};

using FormatSink = void (*)(void* context, TextView piece, platform::Origin origin);

void format_to(FormatSink sink, void* context, const char* format, const FormatArg* args, size_t count);

// Formats into a text buffer; false (and the buffer as far as it got) when
// the result does not fit.
template <size_t N>
bool format_into(FixedText<N>& out, const char* format, const FormatArg* args, size_t count) {
    struct Target {
        FixedText<N>* text;
        bool fits;
    } target{&out, true};
    out.clear();
    format_to(
        [](void* context, TextView piece, platform::Origin) {
            auto* t = static_cast<Target*>(context);
            if (t->fits && !t->text->append(piece)) t->fits = false;
        },
        &target, format, args, count);
    return target.fits;
}
