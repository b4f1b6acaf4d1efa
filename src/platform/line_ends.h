// Lines as they go to disk and into a list's CRC: each with CR LF, the CR
// put back where a line ends in a bare LF.
#pragma once

#include <stddef.h>
#include <string.h>

namespace platform::hosted {

// Copies src[0, size) to dst, a CR before each LF that has none, as far as
// `room` bytes of dst allow. `has_cr` tells on the way in whether a line
// feed at src[0] has its CR (the byte before it, or one already written),
// and on the way out the same for the first byte not taken, so that a copy
// goes on across calls. Gives the bytes of src taken; `written` is what
// went to dst.
size_t copy_with_crs(const char* src, size_t size, char* dst, size_t room, size_t& written, bool& has_cr);

// The same by the plain method, for tests.
size_t copy_with_crs_portable(const char* src, size_t size, char* dst, size_t room, size_t& written, bool& has_cr);

// A line that the line reader gives in one piece: at most 252 characters
// before its end and no CR but one just before its line feed. Both CRCs of
// a source count it as its `text` characters and CR LF, the normalised one
// without the blanks that end the text (it keeps `kept` of them) and with a
// '?' for each byte from 0x80 up (`high`); a short list holds it as its text
// and CR LF.
struct OnePiece {
    size_t bytes = 0;  // through its line feed; 0 where the line is no such line
    size_t text = 0;
    size_t kept = 0;
    bool high = false;
    bool nul_or_ctrl_z = false;  // among the text
};
OnePiece one_piece_line(const char* bytes, size_t size);

// Writes such a line at `text` as the normalised CRC counts it to `to`
// (room for 254 bytes); gives its length. Inline: it runs once a line.
inline size_t normalised_line(const char* text, const OnePiece& line, char* to) {
    if (line.high) {
        for (size_t i = 0; i < line.kept; ++i) to[i] = static_cast<unsigned char>(text[i]) >= 0x80 ? '?' : text[i];
    } else {
        memcpy(to, text, line.kept);
    }
    to[line.kept] = '\r';
    to[line.kept + 1] = '\n';
    return line.kept + 2;
}

}  // namespace platform::hosted
