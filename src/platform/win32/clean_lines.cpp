// The scan's fast path over the Win32 file API (the shared part is in
// clean_lines.h).
#include "clean_lines.h"
#include "internal.h"

namespace platform {

namespace {

// Writes the bytes to the file's handle, the file's buffer being empty.
bool write_direct(File& out, const char* bytes, size_t size) {
    if (win32::write_all(out.handle, bytes, size)) return true;
    out.error = true;
    return false;
}

}  // namespace

bool pass_clean_lines(File* source, Output* output, uword& crc, StopWords stops, CrcOver over) {
    return hosted::pass_clean_lines(
        *source, output != nullptr ? &win32::output_file(*output) : nullptr, crc, stops, over,
        [](File& f) { return win32::refill(f); }, [](File& f) { return win32::flush_out(f); }, write_direct);
}

}  // namespace platform
