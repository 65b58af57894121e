#pragma once
// A status line on standard error for long work, rewritten in place; nothing at all
// unless standard error is a terminal, so logs and pipes stay clean.
#include <unistd.h>

#include <iostream>
#include <string>

#include "vx/log.h"

class Progress {
public:
    Progress() : enabled_(isatty(STDERR_FILENO) == 1) {}
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool enabled() const { return enabled_; }
    void show(const std::string& text) {
        if (!enabled_) return;
        std::string line = text;
        if (line.size() < width_) line.append(width_ - line.size(), ' ');  // cover a longer last line
        std::cerr << '\r' << line << std::flush;
        width_ = text.size();
    }
    // Takes the line away so other output to standard error starts in the first column.
    void clear() {
        if (!enabled_ || !width_) return;
        std::cerr << '\r' << std::string(width_, ' ') << '\r' << std::flush;
        width_ = 0;
    }
    // Leaves the last state on screen and ends its line (also when a failure unwinds).
    void finish() {
        if (!enabled_ || !width_) return;
        std::cerr << '\n' << std::flush;
        width_ = 0;
    }

private:
    bool enabled_;
    size_t width_ = 0;  // characters of the line on screen; 0 when none is
};

// While alive, engine log lines (--log-level) clear the status line before they print.
class ProgressLog {
public:
    explicit ProgressLog(Progress& p) {
        VxLog::setSink([&p](int, const char* tag, const std::string& text) {
            p.clear();
            std::cerr << "[" << tag << "] " << text << "\n";
        });
    }
    ~ProgressLog() { VxLog::setSink(nullptr); }
    ProgressLog(const ProgressLog&) = delete;
    ProgressLog& operator=(const ProgressLog&) = delete;
};
