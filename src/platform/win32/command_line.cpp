#include "command_line.h"

namespace win32 {

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The program's name: up to the closing quote when it starts with one, else
// up to the first blank; no backslash rule, since a path may end in one.
size_t take_program_name(std::wstring_view line, std::wstring& name) {
    size_t i = 0;
    if (i < line.size() && line[i] == L'"') {
        for (++i; i < line.size() && line[i] != L'"'; ++i) name += line[i];
        if (i < line.size()) ++i;
    }
    for (; i < line.size() && !is_blank(line[i]); ++i)
        if (line[i] != L'"') name += line[i];
    return i;
}

}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line) {
    std::vector<std::wstring> args(1);
    size_t i = take_program_name(line, args[0]);
    bool in_argument = false;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        const wchar_t c = line[i];
        if (!quoted && is_blank(c)) {
            in_argument = false;
            continue;
        }
        if (!in_argument) {
            args.emplace_back();
            in_argument = true;
        }
        if (c == L'\\' && i + 1 < line.size() && line[i + 1] == L'"') {
            args.back() += L'"';
            ++i;
        } else if (c == L'"') {
            quoted = !quoted;
        } else {
            args.back() += c;
        }
    }
    return args;
}

}  // namespace win32
