#pragma once
// SIGINT and SIGTERM end the exchanges under way; the program then stops cleanly, writes
// nothing more and exits 130. A second signal ends it at once.
#include "ogc/http/cancel.h"

// Call first in main, before any thread starts: the signals are taken by a thread of their own.
void watchInterrupts();
bool interrupted();
// The source every exchange of the program watches.
const VxHttpCancelSource& interruptSource();

// Thrown where a command would go on to write its output after an interruption.
struct Interrupted {};
inline void stopIfInterrupted() {
    if (interrupted()) throw Interrupted();
}
