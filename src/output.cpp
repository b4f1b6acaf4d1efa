/*
 * Carries formatted pieces to the console or a standard stream, with error output copied to the
 * log. BulkWarnings keeps the beginning of its last line, so that a run of similar warnings mostly
 * skips the formatter. A failed run leaves through fail_run, whose status is 1 until
 * short_list_in_place makes it 2.
 */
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

void end_run(int status) {
    platform::remove_check_file();
    log_end(status);
}

namespace {

int failed_status = 1;

}  // namespace

void short_list_in_place() { failed_status = 2; }

void fail_run() {
    // This closes the log but does not leave the process, so it has to come before the exit.
    end_run(failed_status);
    platform::exit_process(failed_status);
}

bool finish_new_file(platform::Output* output, TextView header, TextView name) {
    switch (platform::finish_output(output, header)) {
        case platform::Finished::failed: report_io("Error writing %s", name); return false;
        // The new file already stands under its name, so this counts as success and callers go on
        // after the warning.
        case platform::Finished::not_durable:
            warn("Warning, %s is in place but may not survive a crash: %s\n", name, platform::failure_reason());
            break;
        case platform::Finished::in_place: break;
    }
    return true;
}
