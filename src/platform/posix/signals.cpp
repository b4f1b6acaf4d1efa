// One handler for the signals that end a run: whatever the run had under
// way (a terminal in raw mode, a new list not yet in place) is put right
// before the process ends as the signal would end it, and what the standard
// streams still hold goes out.
#include <csignal>
#include <iterator>

#include "internal.h"

namespace platform::posix {
namespace {

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void end_on_signal(int signal_number) {
    restore_terminal_now();
    remove_output_files_now();
    send_streams_now();
    ::signal(signal_number, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal_number);
}

}  // namespace

void catch_fatal_signals() {
    static bool caught = false;
    if (caught) return;
    caught = true;
    for (int s : fatal_signals) {
        struct sigaction previous {};
        if (::sigaction(s, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = end_on_signal;
        sigemptyset(&action.sa_mask);
        for (int blocked : fatal_signals) sigaddset(&action.sa_mask, blocked);
        ::sigaction(s, &action, nullptr);
    }
}

}  // namespace platform::posix
