// A console control event (Ctrl-C) as the system delivers it, in wine, where
// a real one cannot be sent to a process without a console: the Windows
// layer's handler runs on a thread of its own, and the process then ends as
// the default handler ends it, without the program's own exit.
//   console_event_probe LINES
// writes LINES numbered lines to standard output and one line to standard
// error through the layer's streams first, for console_event_wine.py.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "internal.h"
#include "platform.h"

namespace {

DWORD WINAPI deliver_ctrl_c(void*) {
    return platform::win32::on_console_event(CTRL_C_EVENT) ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) return 2;
    const long lines = std::strtol(argv[1], nullptr, 10);
    char text[64];
    for (long i = 1; i <= lines; ++i) {
        const int n = std::snprintf(text, sizeof text, "line %ld\n", i);
        platform::stream_write(platform::Stream::out, platform::TextView(text, static_cast<size_t>(n)),
                               platform::Origin::own);
    }
    platform::stream_write(platform::Stream::err, "last warning\n", platform::Origin::own);
    HANDLE event = ::CreateThread(nullptr, 0, deliver_ctrl_c, nullptr, 0, nullptr);
    if (event == nullptr) return 3;
    ::WaitForSingleObject(event, INFINITE);
    DWORD passed_on = 1;
    ::GetExitCodeThread(event, &passed_on);
    // The handler must leave the ending to the default handler, which ends
    // the process with this status.
    if (passed_on != 0) return 4;
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
}
