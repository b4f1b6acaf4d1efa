/*
 * Answers the help and version options and warns of options it does not know. Both entry points do
 * nothing where the platform takes no such options, and both use one test of what begins an
 * option. The answering one must come first and give false, since the warning one would also
 * report -h as unknown.
 */
#include "pvinfo.h"

#include "output.h"

namespace {

enum class Info { none, usage, version };

// Where "/" begins an option too, "/?" asks for the usage, as users of such
// a system type it.
bool begins_option(char c) {
    // The loop ends at the closing null, so an empty argument, whose first character is that null,
    // begins no option.
    for (const char* o = platform::option_chars; *o != '\0'; ++o)
        if (c == *o) return true;
    return false;
}

Info info_asked(const char* arg) {
    const TextView a = view_of(arg);
    if (equal_exact(a, "-h") || equal_exact(a, "-?") || equal_exact(a, "--help")) return Info::usage;
    // Where "/" is not among the platform's option characters, "/?" stays an ordinary argument.
    if (a.size == 2 && a[0] == '/' && a[1] == '?' && begins_option('/')) return Info::usage;
    if (equal_exact(a, "--version")) return Info::version;
    return Info::none;
}

void print_usage() {
    out_printf(
        "Usage: pelvan [CONTROLFILE]\n"
        "Makes a short list of a nodelist: the zone part and the regions and nets\n"
        "that the control file names (pelvan.ctl in the current directory when\n"
        "none is given), stamped with a header line carrying its CRC-16.\n"
        "\n"
        "  -h, -?, --help  show this help and exit\n"
        "  --version       show the version and exit\n"
        "\n"
        "Any other argument beginning with %s is ignored, with a warning.\n"
        "Exit status:\n"
        "  0  the new lists are in place, or nothing was new (UNCHANGED_STATUS)\n"
        "  1  an error: every old list stands as it was\n"
        "  2  the new short list is in place, its diff (TARGETDIFF) is not\n"
        "See pelvan(1) for the control file, the messages and the statuses.\n",
        begins_option('/') ? TextView("\"-\" or \"/\"") : TextView("\"-\""));
}

}  // namespace

bool answer_info_option(int argc, char* argv[]) {
    if (!platform::takes_help_and_version) return false;
    // Arguments are tried from left to right and the first that asks is answered alone: "--version
    // -h" writes the version and no usage.
    for (int i = 1; i < argc; ++i) {
        switch (info_asked(argv[i])) {
            case Info::usage: print_usage(); return true;
            case Info::version: out_printf("pelvan %s\n", program_version); return true;
            case Info::none: break;
        }
    }
    return false;
}

void warn_unknown_options(int argc, char* argv[]) {
    // Where options are known at all, one that is not is worth a word: the
    // user meant something by it.
    if (!platform::takes_help_and_version) return;
    for (int i = 1; i < argc; ++i)
        if (begins_option(argv[i][0])) warn("Warning, unknown option ignored: %s\n", view_of(argv[i]));
}
