#include "pvnames.h"

#include "names.h"
#include "output.h"

// The helpers take their texts by reference: the DOS program's one segment
// pays for every text passed by value.
namespace {

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A folder part as a name to look up: "." for none, and without its last
// separator unless that is all there is after the drive.
TextView folder_to_look_up(TextView folder) {
    if (folder.empty()) return ".";
    const char last = folder[folder.size - 1];
    const bool separator = last == '/' || last == '\\';
    if (!separator || folder.size == 1 || folder[folder.size - 2] == ':') return folder;
    return TextView(folder.data, folder.size - 1);
}

// Where `name` is a member BASE or BASE.* of the family of `base`, its
// folder written the same way or another way ("./SHORT.115" for SHORT):
// the length of what follows BASE in it; else -1. Names of files that need
// not exist yet are compared so; a file that exists is known by
// platform::same_file.
long in_family(const TextView& base, const TextView& name) {
    const size_t base_folder = platform::folder_part(base).size, name_folder = platform::folder_part(name).size;
    const size_t bare = base.size - base_folder, rest = name.size - name_folder;
    const char* const tail = name.data + name_folder;
    if (bare == 0 || rest < bare || (rest > bare && tail[bare] != '.')) return -1;
    if (!equal_nocase(TextView(tail, bare), TextView(base.data + base_folder, bare))) return -1;
    const bool same_folder = platform::same_file(folder_to_look_up(TextView(base.data, base_folder)),
                                                 folder_to_look_up(TextView(name.data, name_folder)));
    return same_folder ? static_cast<long>(rest - bare) : -1;
}

// Every collision is told in one form: the keyword whose name collides,
// what it collides with, and the name.
void collides(const TextView& keyword, const TextView& what, const TextView& name) {
    err_printf("Error, %s names %s: %s\n", keyword, what, name);
}

// The names the control file gives, in the order they are held against
// each other: each output against those before it. The log is one file;
// the others are families.
constexpr TextView keywords[] = {"TARGETLIST", "TARGETDIFF", "LOGFILE"};  // of the outputs
constexpr TextView whats[] = {"the SOURCELIST family", "the NODEDIFF family", "a short list",
                              "the TARGETDIFF family"};  // as a collision names each
constexpr size_t first_output = 2, log_at = log_output;

}  // namespace

bool member_name_usable(TextView list_name) {
    size_t dot = list_name.size;
    for (size_t i = 0; i < list_name.size; ++i) {
        const auto c = static_cast<unsigned char>(list_name[i]);
        if (c < 0x20 || c > 0x7E || c == '/' || c == '\\' || c == ':') return false;
        if (c == '.') dot = i;
    }
    const size_t ext = list_name.size - dot;  // with its dot
    if (dot == 0 || ext < 2 || ext > 4) return false;
    for (size_t i = dot + 1; i < list_name.size; ++i)
        if (!is_ascii_alnum(list_name[i])) return false;
    return true;
}

int names_apart(TextView log) {
    // Appended to the control file, the log would change what the next run
    // reads. Among the source's family it would be read as the newest list,
    // among the target's it would stand under the short list's names, where
    // a mailer given the base name reads it as the list; among the diffs'
    // families it would be taken for a diff, or be replaced by the diff for
    // downlinks and then appended to it. A diff among the short lists would
    // be taken for the previous one (or by a mailer for the list), and a
    // short list among the diffs would never be found as the previous one.
    // (The check file made under the bare target name never replaces what
    // stands there.)
    const TextView names[] = {sourcelist, nodediff, targetlist, targetdiff, log};
    // (An empty name, of a file not named, is in no family and has none.)
    for (size_t out = first_output; out <= log_at; ++out) {
        for (size_t in = 0; in < out; ++in) {
            // The log is one file, not a family: it collides only from
            // within one.
            if (in_family(names[in], names[out]) >= 0 || (out != log_at && in_family(names[out], names[in]) >= 0)) {
                collides(keywords[out - first_output], whats[in], names[out]);
                return static_cast<int>(out);
            }
        }
    }
    // The control file exists: it is known by the file itself.
    if (!log.empty() && platform::same_file(log, ctlname)) {
        collides(keywords[log_at - first_output], "the control file", log);
        return log_at;
    }
    return 0;
}

void new_names_apart(TextView short_list, TextView source) {
    // The families are apart by name: what is left is an extension from the
    // source that makes a new file the control file, and links. (Whatever
    // stands under the full list's name is checked as it is begun: only the
    // same list brought up to date is replaced.)
    TextView keyword = "TARGETLIST", what = "the control file", name = short_list;
    bool collided = platform::same_file(short_list, ctlname);
    // The new list takes the target's place: never the source's.
    if constexpr (platform::files_have_links) {
        if (!collided && platform::same_file(short_list, source)) {
            collided = true;
            what = "the source list";
        }
    }
    // The diff for downlinks takes its name by a rename, which replaces a
    // link there rather than writing through it: only the control file's
    // own name is the control file.
    const TextView ext = platform::fnsplit(short_list).ext, control = ctlname;
    if (!collided && in_family(targetdiff, control) == static_cast<long>(ext.size) &&
        equal_nocase(TextView(control.data + control.size - ext.size, ext.size), ext)) {
        collided = true;
        keyword = "TARGETDIFF";
        name = control;
    }
    if (!collided) return;
    collides(keyword, what, name);
    fail_run();
}
