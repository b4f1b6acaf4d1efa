// Pieces of the POSIX layer that its files share.
#pragma once

#include <string>

#include "platform.h"

namespace platform::posix {

// Whether the locale's character set is UTF-8 (decided once, at first use).
bool utf8_locale();

// Appends text as it goes out in the locale's character set: the program's
// own code page 437 characters as their glyphs or ASCII stand-ins, outside
// text as it stands.
void append_translated(std::string& out, TextView text, Origin origin);

// Closes every file still open, writing out what is buffered.
void close_open_files();

}  // namespace platform::posix
