#include "pvconfig.h"

#include <new>

#include "output.h"

namespace {

constexpr size_t entry_max = Entry::capacity;

template <class Node, Entry Node::*Text>
void append_node(Node*& start, Node*& end, Node*& cursor, TextView st) {
    void* memory = platform::allocate(sizeof(Node));
    if (memory == nullptr) fatal("Error, out of memory\n");
    Node* node = new (memory) Node{};
    cursor = node;
    if (start == nullptr) {
        start = node;
    } else {
        end->next = node;
    }
    end = node;
    (node->*Text).assign(head(st, entry_max));
    node->next = nullptr;
}

[[noreturn]] void control_file_missing() {
    err_printf("! ERROR! Can't open control file.\n");
    err_printf("\xFE The control file must be either in the current\n");
    err_printf("  directory or specified on the command line.\n");
    platform::exit_process(1);
}

enum class Action { none, net, region, regioni, source, target, log };

struct KeywordRow {
    TextView keyword;
    Action action;
};

constexpr KeywordRow keyword_table[] = {
    {"INCLUDE_NET", Action::net},       {"INCLUDE_REGION", Action::region}, {"INCL_REGN_INDP", Action::regioni},
    {"SOURCELIST", Action::source},     {"TARGETLIST", Action::target},     {"LOGFILE", Action::log},
};

Action action_of(TextView keyword) {
    for (const KeywordRow& row : keyword_table)
        if (equal_exact(keyword, row.keyword)) return row.action;
    return Action::none;
}

void file_operand(Action action, const Operand& op) {
    const bool include_list = action == Action::net || action == Action::region || action == Action::regioni;
    // A longer entry could never match a value as written, so it is refused
    // rather than cut short.
    if (include_list && op.size() > entry_max) fatal("Error, entry too long in control file: %s\n", op);
    switch (action) {
        case Action::net: add_net(op); break;
        case Action::region: add_region(op); break;
        case Action::regioni: add_regioni(op); break;
        case Action::source: sourcelist.assign(op); break;  // operands fit a name
        case Action::target: targetlist.assign(op); break;
        case Action::log: log_file_named(op); break;
        case Action::none: break;
    }
}

}  // namespace

void add_net(TextView st) { append_node<netnames, &netnames::net>(nets_start, nets_end, nets, st); }
void add_region(TextView st) {
    append_node<regionnames, &regionnames::region>(regions_start, regions_end, regions, st);
}
void add_regioni(TextView st) { append_node<rgninames, &rgninames::region>(regnis_start, regnis_end, regnis, st); }

void split_string(TextView src, Keyword& kw, Operand& op) {
    bool split = false;
    bool inopts = false;
    kw.clear();
    op.clear();
    for (size_t i = 0; i < src.size; ++i) {
        const char c = src[i];
        if (!split && c != ' ' && c != '\n') kw.push_back(to_upper_ascii(c));
        if (!split && (i + 1 >= Keyword::capacity || c == ' ' || c == '\n')) split = true;
        if (split && !inopts && c != ' ') inopts = true;
        if (inopts) op.push_back(c);
    }
    if (!op.empty() && op.back() == '\n') op.pop_back();
}

int read_control_file() {
    platform::File* file = platform::open_file(ctlname, platform::Access::read_text);
    if (file == nullptr) control_file_missing();
    FixedText<control_piece_max> dataline;
    Keyword keyword;
    Operand opts;
    for (;;) {
        size_t length = 0;
        const platform::ReadResult got =
            platform::read_line(file, dataline.storage(), control_piece_max, length);
        if (got == platform::ReadResult::error) fatal_io("Error reading %s", ctlname);
        if (got == platform::ReadResult::end) break;
        dataline.fill_to(length);
        if (dataline[0] == ';' || dataline[0] == ' ') continue;
        split_string(dataline, keyword, opts);
        file_operand(action_of(keyword), opts);
    }
    platform::close_file(file);  // read only: nothing is lost if closing fails
    return valid_config_check() != 0 ? 1 : 0;
}

// The directory part of a search pattern as a message names it.
[[noreturn]] void directory_unreadable(TextView pattern) {
    const platform::PathParts parts = platform::fnsplit(pattern);
    Name dir;
    dir.assign(parts.drive);
    dir.append(parts.dir);
    if (dir.empty()) dir.assign(".");
    fatal_io("Error reading %s", dir);
}

int valid_config_check() {
    Name testfname;
    platform::ffblk found;
    const bool pattern_fits = testfname.assign(sourcelist) && testfname.append(".*");
    const int first = pattern_fits ? platform::findfirst(testfname, &found, 0) : 1;
    if (first == platform::search_failed) directory_unreadable(testfname);
    if (first != 0) {
        err_printf("Error, unable to open source list %s\n", sourcelist);
        return 0;
    }
    platform::findclose(&found);

    // Made only where nothing stands under that name: an existing file there
    // (the source, the control file, anything) is never emptied.
    if (!platform::create_check_file(targetlist)) {
        report_io("Error, unable to create target list %s", targetlist);
        return 0;
    }

    if (nets_start == nullptr && regions_start == nullptr) {
        err_printf("Error, no regions or nets specified!\n");
        return 0;
    }
    return 1;
}
