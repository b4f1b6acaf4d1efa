// Splitting a DOS command tail into arguments, the way DOS programs do it:
// blanks and tabs separate; a stretch in double quotes is one argument
// without its quotes; a backslash right before a double quote is a literal
// quote; a quote always ends the argument in progress, and an empty pair of
// quotes yields nothing. Pure, so that the rules are tested on the host.
#pragma once

#include <stddef.h>

namespace dos {

// The tail in the PSP is at most 127 bytes, so arguments and their zeros fit
// in twice that, and there are never more arguments than bytes.
inline constexpr size_t tail_max = 127;
inline constexpr size_t split_buffer_size = 2 * tail_max + 2;
inline constexpr int max_arguments = static_cast<int>(tail_max) + 1;

// Splits `tail` (its `length` bytes, or up to a carriage return if one comes
// first) into zero-terminated arguments stored in `buffer` (room for at least
// twice `length` plus one bytes); their starts go to `args`, at most
// `max_args` of them. Gives the number of arguments.
int split_command_tail(const char* tail, size_t length, char* buffer, size_t buffer_size, char** args,
                       int max_args);

}  // namespace dos
