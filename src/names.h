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
