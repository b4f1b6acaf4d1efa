#include "output.h"

void console_sink(void*, TextView piece, platform::Origin origin) {
    platform::console_write(piece, origin);
}

void stream_sink(void* context, TextView piece, platform::Origin origin) {
    const platform::Stream stream = *static_cast<platform::Stream*>(context);
    platform::stream_write(stream, piece, origin);
    if (stream == platform::Stream::err) log_message_piece(piece, origin);  // every message is logged too
}
