#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

void on_fatal_signal(int sig) {
    platform_restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocking console read returns and sees the request
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void platform_install_signal_handlers() {
    install(SIGINT, on_stop_signal);
    install(SIGTERM, on_stop_signal);
    install(SIGHUP, on_fatal_signal);
    install(SIGQUIT, on_fatal_signal);
    // Console output into a closed pipe must not end the server.
    signal(SIGPIPE, SIG_IGN);
}

void platform_block_sigpipe_in_thread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool platform_stop_requested() { return g_stop != 0; }
void platform_clear_stop_request() { g_stop = 0; }
void platform_request_stop() { g_stop = 1; }
