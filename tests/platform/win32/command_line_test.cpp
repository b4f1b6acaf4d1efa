#include "command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::wstring>;

struct Case {
    const wchar_t* line;
    Args expected;  // the program's name first
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << '"';
    for (const wchar_t* p = c.line; *p != L'\0'; ++p) *os << static_cast<char>(*p < 0x80 ? *p : '?');
    *os << '"';
}

class SplitCommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(SplitCommandLine, SplitsByTheRulesOfThe32BitProgram) {
    EXPECT_EQ(win32::split_command_line(GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLine,
    ::testing::Values(
        Case{L"pelvan.exe", {L"pelvan.exe"}}, Case{L"pelvan.exe   ", {L"pelvan.exe"}},
        Case{L"pelvan my.ctl", {L"pelvan", L"my.ctl"}}, Case{L"pelvan\ta\t b \t", {L"pelvan", L"a", L"b"}},
        Case{L"pelvan -x /y c:\\nl\\my.ctl", {L"pelvan", L"-x", L"/y", L"c:\\nl\\my.ctl"}},
        // the program's name: quoted with its blanks, and a closing
        // backslash is only a backslash there
        Case{L"\"C:\\Program Files\\pelvan.exe\" a", {L"C:\\Program Files\\pelvan.exe", L"a"}},
        Case{L"\"C:\\tools\\\" a", {L"C:\\tools\\", L"a"}},
        // quoted stretches keep their blanks and lose their quotes
        Case{L"p \"my file.ctl\"", {L"p", L"my file.ctl"}}, Case{L"p \"a\tb\" c", {L"p", L"a\tb", L"c"}},
        // pieces that touch form one argument
        Case{L"p OTHER\"MY.CTL\"", {L"p", L"OTHERMY.CTL"}}, Case{L"p \"my \"file.ctl", {L"p", L"my file.ctl"}},
        Case{L"p a\"b c\"d e", {L"p", L"ab cd", L"e"}},
        // "" alone is an empty argument; between other text it is nothing
        Case{L"p \"\"", {L"p", L""}}, Case{L"p a \"\" b", {L"p", L"a", L"", L"b"}},
        Case{L"p a\"\"b", {L"p", L"ab"}},
        // a backslash before a quote is a literal quote; other backslashes
        // are kept
        Case{L"p a\\\"b", {L"p", L"a\"b"}}, Case{L"p \"a \\\" b\"", {L"p", L"a \" b"}},
        Case{L"p \\\\server\\share\\x.ctl", {L"p", L"\\\\server\\share\\x.ctl"}},
        // an unclosed quote runs to the end of the line
        Case{L"p \"open ended", {L"p", L"open ended"}},
        // wildcards pass unchanged; characters beyond ASCII are kept
        Case{L"p *.ctl n?.ctl", {L"p", L"*.ctl", L"n?.ctl"}}, Case{L"p caf\u00e9.ctl", {L"p", L"caf\u00e9.ctl"}}));

}  // namespace
