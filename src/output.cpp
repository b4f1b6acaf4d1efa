#include "output.h"

void console_sink(void*, TextView piece, platform::Origin origin) {
    platform::console_write(piece, origin);
}

void stream_sink(void* context, TextView piece, platform::Origin origin) {
    const platform::Stream stream = *static_cast<platform::Stream*>(context);
    platform::stream_write(stream, piece, origin);
    if (stream == platform::Stream::err) log_message_piece(piece, origin);  // every message is logged too
}

void end_run(int status) {
    platform::remove_check_file();
    log_end(status);
}

void fail_run() {
    end_run(1);
    platform::exit_process(1);
}
