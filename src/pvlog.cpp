#include "pvlog.h"

#include "GLOBALS.h"
#include "pvinfo.h"
#include "pvnames.h"

namespace {

// Room for a message that quotes a name of the platform's longest, and for
// the stamp in front of it.
constexpr size_t text_max = platform::name_capacity + 120;
using LogLine = FixedText<text_max + 32>;
using LogText = FixedText<text_max>;

// What the run's first lines may take while the control file is read.
using Pending = FixedText<768>;

Name log_name;
bool named = false;
bool control_read = false;
bool failed = false;  // the log could not be written: the run goes on without it
// The lines that wait for the control file to be read. Once they have gone
// out (`started`), the same room keeps the names the log was last found
// apart from (see kept_names).
Pending pending;
bool started = false;
platform::File* log_file = nullptr;  // open from the first line written to the end of the run
unsigned dropped = 0;
FixedText<31> zone;
LogText message;  // the standard error line being written

constexpr char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void two_digits(LogLine& line, unsigned value) {
    line.push_back(static_cast<char>('0' + value / 10 % 10));
    line.push_back(static_cast<char>('0' + value % 10));
}

// "K DD Mon YY HH:MM:SS PELV "
void stamp(LogLine& line, LogKind kind) {
    const platform::LocalTime t = platform::local_time();
    line.clear();
    line.push_back(static_cast<char>(kind));
    line.push_back(' ');
    two_digits(line, t.day);
    line.push_back(' ');
    line.append(t.month >= 1 && t.month <= 12 ? TextView(months[t.month - 1], 3) : TextView("???"));
    line.push_back(' ');
    two_digits(line, t.year % 100u);
    line.push_back(' ');
    two_digits(line, t.hour);
    line.push_back(':');
    two_digits(line, t.minute);
    line.push_back(':');
    two_digits(line, t.second);
    line.append(" PELV ");
}

// The bytes of a whole UTF-8 character of two to four bytes at `text[i]`,
// or 0; `code` is its number.
size_t utf8_length(TextView text, size_t i, uint32_t& code) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || text.size - i < length) return 0;
    code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        code = code << 6 | (c & 0x3F);
    }
    return code >= 0x80 ? length : 0;
}

// Bytes that would end, overwrite or split a line of the log (a name can
// hold a line feed), or that a terminal showing it takes as a command (the
// C0 and C1 controls, as bytes or as UTF-8), appear as "?": every line of
// the log is one event, and reading it does nothing.
void append_text(LogLine& line, TextView text) {
    for (size_t i = 0; i < text.size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if constexpr (!platform::log_hides_c1_controls) {
            if (!line.push_back(c < 0x20 || c == 0x7F ? '?' : text[i])) return;
            continue;
        }
        uint32_t code = 0;
        const size_t length = c >= 0xC2 ? utf8_length(text, i, code) : 0;
        if (length > 0 && code >= 0xA0) {
            if (!line.append(TextView(text.data + i, length))) return;
            i += length - 1;
            continue;
        }
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || length > 0;
        if (!line.push_back(control ? '?' : text[i])) return;
        i += length > 0 ? length - 1 : 0;
    }
}

// The warnings about the log itself go straight to the standard error
// stream: they cannot be logged, and the log sits below the messages. Where
// the system gave a reason, it follows as ": reason".
void stop_logging(const char* why, TextView reason = TextView()) {
    failed = true;
    pending.clear();
    if (log_file != nullptr) platform::close_file(log_file);
    log_file = nullptr;
    const FormatArg args[] = {FormatArg(log_name), FormatArg()};
    format_to(
        [](void*, TextView piece, platform::Origin origin) { platform::stream_write(platform::Stream::err, piece, origin); },
        nullptr, why, args, 1);
    if (!reason.empty()) {
        platform::stream_write(platform::Stream::err, ": ", platform::Origin::own);
        platform::stream_write(platform::Stream::err, reason, platform::Origin::own);
    }
    platform::stream_write(platform::Stream::err, "\n", platform::Origin::own);
}

void refuse_log() {
    stop_logging("Warning, log file is the control file, the source list or the target list, not written: %s");
}

// The names that a log must never be: lines appended to the control file
// or the source list would change what this or the next run reads, and
// lines after the target's would spoil the list that its CRC describes.
const Name* const guarded[] = {&ctlname, &sourcelist, &targetlist};

bool log_is_a_guarded_file() {
    for (const Name* name : guarded)
        if (platform::same_file(log_name, *name)) return true;
    return false;
}

// With `keep`, puts the guarded names into `pending`, each after its length
// in two bytes, as the log was found apart from them; where they do not all
// fit, none is kept, and the log is looked at again for every line. Without,
// tells whether the names are still as kept.
bool kept_names(bool keep) {
    size_t at = 0;
    for (const Name* name : guarded) {
        const char length[2] = {static_cast<char>(name->size() & 0xFF), static_cast<char>(name->size() >> 8)};
        const TextView pieces[] = {TextView(length, 2), name->view()};
        for (const TextView piece : pieces) {
            const bool same = keep ? pending.append(piece)
                                   : pending.size() - at >= piece.size &&
                                         equal_exact(TextView(pending.c_str() + at, piece.size), piece);
            if (!same) {
                if (keep) pending.clear();
                return false;
            }
            at += piece.size;
        }
    }
    return at == pending.size();
}

void close_log() {
    if (log_file == nullptr) return;
    const bool closed = platform::close_file(log_file);
    log_file = nullptr;
    if (!closed) stop_logging("Warning, can't write log file %s", platform::failure_reason());
}

// The log stays open from its first line to the end of the run, and each
// batch of lines goes out in one write: a killed run loses nothing written
// before, and two runs' lines never mix. Where its name no longer leads to
// it (the log was rotated or removed meanwhile), the next lines start a new
// log under the name, as they did before it was held open.
void append_to_log(TextView first, TextView second) {
    if (log_file != nullptr && !platform::still_named(log_file, log_name)) close_log();
    if (failed) return;
    const bool look = log_file == nullptr || !(platform::log_keeps_names && kept_names(false));
    // Without links, the names held apart once are apart for good.
    if (platform::files_have_links && look && log_is_a_guarded_file()) {
        refuse_log();
        return;
    }
    if (log_file == nullptr) log_file = platform::open_file(log_name, platform::Access::append_log);
    if (log_file == nullptr) {
        stop_logging("Warning, can't open log file %s", platform::failure_reason());
        return;
    }
    if (!platform::write_file(log_file, first) || !platform::write_file(log_file, second) ||
        !platform::flush_file(log_file)) {
        stop_logging("Warning, can't write log file %s", platform::failure_reason());
        return;
    }
    if (look) {
        started = true;
        pending.clear();
        if constexpr (platform::log_keeps_names) kept_names(true);
    }
}

// The first line written takes the waiting ones along.
void write_line(TextView line) {
    if (started) {
        append_to_log(TextView(), line);
        return;
    }
    if (dropped > 0) {
        LogLine note;
        stamp(note, LogKind::warning);
        const FormatArg args[] = {FormatArg(dropped)};
        LogText text;
        format_into(text, "%u lines of the start did not fit and are not logged", args, 1);
        note.append(text);
        note.push_back('\n');
        pending.append(note);  // where even this does not fit, it is left out too
        dropped = 0;
    }
    append_to_log(pending, line);
}

// Lines go nowhere once the log has failed, or once the control file has
// been read and named none.
bool goes_nowhere() { return failed || (control_read && !named); }

// A line for a log that is not yet known waits; any other goes out.
void deliver(const LogLine& line) {
    if (goes_nowhere()) return;
    if (!control_read) {
        if (!pending.append(line)) ++dropped;
        return;
    }
    write_line(line);
}

}  // namespace

void log_file_named(TextView name) {
    named = log_name.assign(name) && !name.empty();
}

void log_text(LogKind kind, TextView text) {
    if (goes_nowhere()) return;
    if (!text.empty() && text[text.size - 1] == '\n') text.size -= 1;
    // The program's own mark in front of some messages is no part of the text.
    if (text.size >= 2 && text[0] == '\xFE' && text[1] == ' ') text = TextView(text.data + 2, text.size - 2);
    LogLine line;
    stamp(line, kind);
    append_text(line, text);
    line.push_back('\n');
    deliver(line);
}

void log_format(LogKind kind, const char* format, const FormatArg* args, size_t count) {
    if (goes_nowhere()) return;
    LogText text;
    format_into(text, format, args, count);
    log_text(kind, text);
}

void log_begin(TextView control_file) {
    log_printf(LogKind::begin_end, "Begin, pelvan %s", program_version);
    log_printf(LogKind::step, "Control file %s", control_file);
}

// The lines held so far go out with the next one, which is the source
// list's when the run goes on. The log is held against the names only
// where they are all known; one that collides, or cannot be held against
// them, is not written.
bool log_control_file_read(bool names_known) {
    // A collision's message waits with the other lines, and goes where they go.
    const int collided = names_known ? names_apart(named ? log_name.view() : TextView()) : log_output;
    control_read = true;
    if (!named || collided == log_output) {
        if (named) failed = true;
        pending.clear();
        dropped = 0;
    }
    return collided == 0;
}

bool leads_to_log(TextView path) { return named && platform::same_file(path, log_name); }

void log_zone(TextView value) { zone.assign(head(value, zone.capacity)); }

void log_added(TextView what, TextView value, TextView more) {
    log_printf(LogKind::added, "Added %s %s%s in zone %s", what, value, more, zone);
}

void log_end(int status) {
    if (!message.empty()) log_message_piece("\n", platform::Origin::own);
    // A run that ended before its control file was read whole cannot tell
    // whether the log is a file it must not write.
    if (!control_read) failed = true;
    log_printf(LogKind::begin_end, "End, exit status %u", static_cast<unsigned>(status));
    close_log();
}

void log_message_piece(TextView piece, platform::Origin origin) {
    if (goes_nowhere()) return;
    for (size_t i = 0; i < piece.size; ++i) {
        // Only the program's own line feed ends a message; one inside a name
        // stays in its line (and shows as "?").
        if (piece[i] != '\n' || origin == platform::Origin::outside) {
            message.push_back(piece[i]);  // an overlong message is logged cut short
            continue;
        }
        // Copied first: a warning about the log itself comes back through here.
        const LogText line = message;
        message.clear();
        const bool warning = equal_exact(head(line, 7), "Warning");
        log_text(warning ? LogKind::warning : LogKind::error, line);
    }
}
