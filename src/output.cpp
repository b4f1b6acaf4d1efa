#include "output.h"

#include "platform/words.h"

void console_sink(void*, TextView piece, platform::Origin origin) {
    platform::console_write(piece, origin);
}

void stream_sink(void* context, TextView piece, platform::Origin origin) {
    const platform::Stream stream = *static_cast<platform::Stream*>(context);
    platform::stream_write(stream, piece, origin);
    if (stream == platform::Stream::err) log_message_piece(piece, origin);  // every message is logged too
}

void err_write(TextView piece, platform::Origin origin) {
    platform::Stream stream = platform::Stream::err;
    stream_sink(&stream, piece, origin);
}

// Texts are compared by address and length, not by content. Equal text elsewhere only costs
// another formatting, but bytes changed in place would go unnoticed and leave a stale head.
bool BulkWarnings::same_leading(const FormatArg* args, size_t count) const {
    if (!head_made_ || count - 1 != leading_count_) return false;
    for (size_t i = 0; i < leading_count_; ++i) {
        const FormatArg& a = args[i];
        const FormatArg& b = leading_[i];
        if (a.is_number != b.is_number || a.number != b.number || a.text.data != b.text.data || a.text.size != b.text.size)
            return false;
    }
    return true;
}

// The line straight into the stream's buffer where the stream takes it as
// it stands, and then into the log, in the pieces the long way gives it.
bool BulkWarnings::put_in_room(TextView value) {
    const size_t size = head_.size() + value.size + 1;
    char* room = platform::stream_room(platform::Stream::err, size);
    // Nothing has been written or logged yet, so the caller can still take the slower way without
    // giving the warning twice.
    if (room == nullptr) return false;
    platform::words::copy_short(room, head_.c_str(), head_.size());
    platform::words::copy_short(room + head_.size(), value.data, value.size);
    room[size - 1] = '\n';
    platform::stream_taken(platform::Stream::err, size);
    log_message_piece(head_, platform::Origin::outside);
    log_message_piece(value, platform::Origin::outside);
    log_message_piece("\n", platform::Origin::own);
    return true;
}

// The stored values go back to give with their addresses unchanged, so same_leading accepts them
// and a head already made is used again.
void BulkWarnings::warn_again(TextView last) {
    if (head_made_ && head_printable_ && put_in_room(last)) return;
    FormatArg args[leading_max + 1];
    for (size_t i = 0; i < leading_count_; ++i) args[i] = leading_[i];
    args[leading_count_] = FormatArg(last);
    give(args, leading_count_ + 1);
}

void BulkWarnings::give(const FormatArg* args, size_t count) {
    platform::Stream stream = platform::Stream::err;
    // With three leading values at most, a warning of five or more values is formatted whole each
    // time.
    if (!platform::index_include_lists || count == 0 || count - 1 > leading_max) {
        format_to(stream_sink, &stream, format_, args, count);
        return;
    }
    if (!same_leading(args, count)) {
        // The last value empty: the line up to it, then the format's "\n".
        FormatArg values[leading_max + 1];
        for (size_t i = 0; i + 1 < count; ++i) values[i] = leading_[i] = args[i];
        values[count - 1] = FormatArg(TextView());
        leading_count_ = count - 1;
        head_made_ = format_into(head_, format_, values, count);
        // With its last value empty the formatted line ends in the format's line feed; dropping
        // that leaves the exact text the value follows. "No %s %s\n" with "net" first gives "No
        // net ".
        if (head_made_) head_.pop_back();
        head_printable_ = platform::words::printable_ascii(head_);
    }
    if (head_made_ && head_printable_ && put_in_room(args[count - 1].text)) return;
    const size_t head_size = head_.size();
    // A line too long for the head's buffer is formatted straight to the stream, so its length
    // never cuts a warning short.
    if (!head_made_ || !head_.append(args[count - 1].text)) {
        format_to(stream_sink, &stream, format_, args, count);
        return;
    }
    if (head_printable_ && platform::words::printable_ascii(args[count - 1].text) && head_.push_back('\n')) {
        // Printable ASCII is the same text from either origin: the line
        // goes out whole, its end with it.
        err_write(head_, platform::Origin::own);
    } else {
        err_write(head_, platform::Origin::outside);
        err_write("\n", platform::Origin::own);
    }
    // The next warning appends its own value, so the head must be back at its length from before
    // this one.
    head_.fill_to(head_size);
}

void end_run(int status) { log_end(status); }

namespace {

int failed_status = 1;

}  // namespace

void short_list_in_place() { failed_status = 2; }

int failed_run_status() { return failed_status; }

void fail_run() {
    // This closes the log but does not leave the process, so it has to come before the exit.
    end_run(failed_status);
    platform::exit_process(failed_status);
}

void stop_on_signal() { fatal("Error, stopped by signal %u\n", static_cast<unsigned>(platform::stop_signal())); }

namespace {

struct NewFile {
    platform::Output* output = nullptr;
    TextView name;
};

// The full list, held for the short list cut from it; the downlinks' diff
// is committed on its own, once both stand.
NewFile new_files[2];
size_t held_count = 0;

bool last_commit_unchanged = false;
bool files_replaced = false;

enum class Compared : unsigned char { all_same, some_differ, failed };

// Whether every sealed file is byte for byte the one under its name; where
// one could not be compared, "Error reading %s". The short list, last and
// the smallest, first.
Compared compare_with_names(size_t count) {
    for (size_t i = count; i-- > 0;) {
        switch (platform::same_as_target(new_files[i].output)) {
            case platform::Sameness::same: break;
            case platform::Sameness::differs: return Compared::some_differ;
            case platform::Sameness::unreadable: report_io("Error reading %s", new_files[i].name); return Compared::failed;
        }
    }
    return Compared::all_same;
}

void drop_new_files(size_t count) {
    for (size_t i = 0; i < count; ++i) platform::discard_output(new_files[i].output);
}

// Nothing new: the names keep their files, and the new ones go.
bool keep_names(size_t count) {
    drop_new_files(count);
    for (size_t i = 0; i < count; ++i) log_printf(LogKind::step, "Unchanged %s", new_files[i].name);
    last_commit_unchanged = true;
    short_list_in_place();
    return true;
}

// Each sealed file takes its name, the held ones first; where one cannot,
// those placed go back, the last first.
bool place_new_files(size_t count) {
    size_t placed = 0;
    while (placed < count && platform::place_output(new_files[placed].output)) ++placed;
    if (placed == count) {
        short_list_in_place();
        files_replaced = true;
        for (size_t i = 0; i < count; ++i)
            if (!platform::settle_output(new_files[i].output))
                report_io("Warning, %s is in place but may not survive a crash", new_files[i].name);
        return true;
    }
    report_io("Error writing %s", new_files[placed].name);
    for (size_t i = placed; i < count; ++i) platform::discard_output(new_files[i].output);
    // Where even putting back fails, the new file stands, and exit 2 says so.
    while (placed > 0) {
        const NewFile& file = new_files[--placed];
        if (platform::put_back(file.output)) continue;
        report_io("Error, %s could not be put back", file.name);
        short_list_in_place();
    }
    return false;
}

}  // namespace

bool commit_changed_nothing() { return last_commit_unchanged; }
bool run_replaced_files() { return files_replaced; }

void reset_run_ending() {
    failed_status = 1;
    held_count = 0;
    last_commit_unchanged = false;
    files_replaced = false;
}

void hold_new_file(platform::Output* output, TextView name) { new_files[held_count++] = NewFile{output, name}; }

bool commit_new_files(platform::Output* output, TextView header, TextView name) {
    new_files[held_count] = NewFile{output, name};
    const size_t count = held_count + 1;
    held_count = 0;
    last_commit_unchanged = false;
    stop_if_asked();
    size_t sealed = 0;
    while (sealed < count && platform::seal_output(new_files[sealed].output, sealed + 1 == count ? header : "")) ++sealed;
    if (sealed < count) {
        report_io("Error writing %s", new_files[sealed].name);
        drop_new_files(count);
        return false;
    }
    // The last point at which every old list still stands.
    stop_if_asked();
    switch (compare_with_names(count)) {
        case Compared::all_same: return keep_names(count);
        case Compared::failed: drop_new_files(count); return false;
        case Compared::some_differ: break;
    }
    return place_new_files(count);
}
