/*
 * Each LogCapture sets the engine's log level and installs a sink for its lifetime, and that sink
 * appends every line with its level under the mutex. Every query goes through all(), which copies
 * the list under the lock and then filters the copy.
 */
#pragma once
// Captures engine log lines for assertions; restores the default sink when destroyed.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "vx/log.h"

struct LogCapture {
    struct Line {
        int level;
        std::string text;
    };
    // Saves the level in force before setting the new one, so the destructor can put it back; the
    // sink's second argument is not kept.
    explicit LogCapture(int level = VxLog::Debug) : oldLevel(VxLog::logLevel()) {
        VxLog::logLevel(level);
        VxLog::setSink([this](int l, const char*, const std::string& t) {
            std::lock_guard<std::mutex> g(m);
            lines.push_back({l, t});
        });
    }
    ~LogCapture() { VxLog::setSink(nullptr), VxLog::logLevel(oldLevel); }
    std::vector<Line> all() {
        std::lock_guard<std::mutex> g(m);
        return lines;
    }
    // Every line (or every line of one level) as "TAG text", to compare a whole log at once.
    std::vector<std::string> texts(int onlyLevel = 0) {
        std::vector<std::string> out;
        for (const Line& l : all())
            if (onlyLevel == 0 || l.level == onlyLevel) out.push_back(std::string(VxLog::tagOf(l.level)) + " " + l.text);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m);
        lines.clear();
    }
    // Counts lines whose text equals text exactly; level 0 matches any level.
    size_t count(const std::string& text, int level = 0) {
        const auto got = all();
        return std::count_if(got.begin(), got.end(), [&](const Line& l) { return l.text == text && (level == 0 || l.level == level); });
    }
    // Counts lines containing part anywhere in their text, at any level.
    size_t countContaining(const std::string& part) {
        const auto got = all();
        return std::count_if(got.begin(), got.end(), [&](const Line& l) { return l.text.find(part) != std::string::npos; });
    }
    int oldLevel;
    std::mutex m;
    std::vector<Line> lines;
};

using Lines = std::vector<std::string>;
