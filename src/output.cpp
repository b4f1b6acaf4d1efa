#include "output.h"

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

void end_run(int status) {
    platform::remove_check_file();
    log_end(status);
}

namespace {

int failed_status = 1;

}  // namespace

void short_list_in_place() { failed_status = 2; }

void fail_run() {
    end_run(failed_status);
    platform::exit_process(failed_status);
}

bool finish_new_file(platform::Output* output, TextView header, TextView name) {
    switch (platform::finish_output(output, header)) {
        case platform::Finished::failed: report_io("Error writing %s", name); return false;
        case platform::Finished::not_durable:
            warn("Warning, %s is in place but may not survive a crash: %s\n", name, platform::failure_reason());
            break;
        case platform::Finished::in_place: break;
    }
    return true;
}
