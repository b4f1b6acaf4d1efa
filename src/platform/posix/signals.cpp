// The signals that end a run. SIGTERM, SIGINT and SIGHUP only ask: the run
// stops at its next clean point, saying so, with its log closed. Where it
// cannot get there (asked twice, a reader that stopped reading holds it
// up) and for SIGQUIT, whatever the run had under way (a terminal in raw
// mode, a new list not yet in place) is put right before the process ends
// as the signal would end it, and what the standard streams still hold
// goes out.
#include <csignal>
#include <iterator>

#include "internal.h"

namespace platform {

volatile int stop_signal_number = 0;

}  // namespace platform

namespace platform::posix {

volatile sig_atomic_t stream_blocked = 0;

namespace {

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void end_now(int signal_number) {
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

void on_signal(int signal_number) {
    const bool asks = signal_number != SIGQUIT && stop_signal_number == 0 && stream_blocked == 0;
    if (!asks) {
        end_now(signal_number);
        return;
    }
    stop_signal_number = signal_number;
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
        action.sa_handler = on_signal;
        // The run goes on to its next clean point: its calls go on too.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int blocked : fatal_signals) sigaddset(&action.sa_mask, blocked);
        ::sigaction(s, &action, nullptr);
    }
}

}  // namespace platform::posix

namespace platform {

void watch_stop_signals() { posix::catch_fatal_signals(); }

}  // namespace platform
