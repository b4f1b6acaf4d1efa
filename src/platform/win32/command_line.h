// Splitting the command line of the 32-bit program: blanks and tabs
// separate; a stretch in double quotes keeps its blanks and loses its
// quotes; a backslash right before a double quote is a literal quote; pieces
// that touch form one argument, so "" alone is an empty argument. The
// program's own name, first, ends at its closing quote or at a blank, as the
// system itself reads it. Pure, so that the rules are tested on the host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win32 {

std::vector<std::wstring> split_command_line(std::wstring_view line);

}  // namespace win32
