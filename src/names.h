// Names are never cut: one that does not fit where it must go ends the run.
#pragma once

#include "GLOBALS.h"
#include "output.h"

[[noreturn]] inline void name_too_long(TextView name) { fatal("Error, name too long: %s\n", name); }

template <size_t N>
void assign_name(FixedText<N>& to, TextView name) {
    if (!to.assign(name)) name_too_long(name);
}

template <size_t N>
void append_name(FixedText<N>& to, TextView more) {
    if (!to.append(more)) fatal("Error, name too long: %s%s\n", to, more);
}

// A copy of `text` for the rest of the run, in as much memory as it takes.
inline TextView kept_for_the_run(TextView text) {
    char* bytes = static_cast<char*>(platform::allocate(text.size + 1));
    if (bytes == nullptr) fatal("Error, out of memory\n");
    for (size_t i = 0; i < text.size; ++i) bytes[i] = text[i];
    bytes[text.size] = '\0';
    return TextView(bytes, text.size);
}
