#include "interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {
std::atomic<bool> g_interrupted{false};
VxHttpCancelSource g_source;
}  // namespace

void watchInterrupts() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Every thread started later inherits the mask: only the watcher takes the signals.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (g_interrupted.exchange(true)) _exit(130);
            g_source.cancel();
        }
    }).detach();
}

bool interrupted() { return g_interrupted.load(); }

const VxHttpCancelSource& interruptSource() { return g_source; }
