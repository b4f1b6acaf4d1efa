// What the DOS platform's own files share: start-up steps and the program's
// memory layout.
#pragma once

#include <stdint.h>

namespace platform {
struct BigBlock;
}

namespace dos {

// The segment where a big block begins (its offset there is 0).
uint16_t segment_of(const platform::BigBlock* block);

// Learns the video mode, the text attribute under the cursor and the width
// of the screen; runs before the first console operation.
void console_init();

// Sets the list-node heap between the end of the image and the stack, which
// starts at `initial_sp`. False when the stack would not fit.
bool heap_init(uint32_t initial_sp);

// A message straight to handle 2, for start-up failures.
void write_error(const char* text);

// Writes out what standard output holds.
void flush_streams();

// Removes the new files of the outputs still open; their targets stay.
void discard_open_outputs();

// Closes every file still open, writing out what is buffered.
void close_open_files();

// Called by exit_process before the process ends; the test build copies the
// screen into a file here.
void before_exit();

}  // namespace dos
