#pragma once
// SIGINT and SIGTERM end the exchanges under way; the program then stops cleanly, writes
// nothing more and exits 130. A second signal ends it at once.
#include <functional>

#include "ogc/http/cancel.h"

// Call first in main, before any thread starts: the signals are taken by a thread of their own.
void watchInterrupts();
bool interrupted();
// The source every exchange of the program watches.
const VxHttpCancelSource& interruptSource();

// For its life, an interruption also calls `cancel` (from the watcher thread): work on threads
// that do not watch interruptSource() themselves is ended through it.
class InterruptHook {
public:
    explicit InterruptHook(std::function<void()> cancel);
    ~InterruptHook();
    InterruptHook(const InterruptHook&) = delete;
    InterruptHook& operator=(const InterruptHook&) = delete;
};

// Thrown where a command would go on to write its output after an interruption.
struct Interrupted {};
inline void stopIfInterrupted() {
    if (interrupted()) throw Interrupted();
}
