#include "vx/log.h"

#include <atomic>
#include <cstdio>
#include <locale>
#include <memory>
#include <mutex>

namespace {
std::atomic<int> g_level{VxLog::Info};
std::mutex g_sinkMutex;
VxLog::Sink& sinkRef() {
    static VxLog::Sink s;
    return s;
}
}

// Boost.Format narrows the characters of a format through the locale's ctype facet, whose
// libstdc++ implementation fills a per-character cache on first use: lines formatted on
// several threads at once would race on it. It is filled once, before the first line.
void VxLog::formatterReady() {
    static const bool ready = [] {
        const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
        for (int c = 1; c < 256; ++c) ctype.narrow(static_cast<char>(c), 0);
        return true;
    }();
    (void)ready;
}

int VxLog::logLevel() { return g_level.load(std::memory_order_relaxed); }
void VxLog::logLevel(int level) { g_level.store(level, std::memory_order_relaxed); }

void VxLog::setSink(Sink sink) {
    std::lock_guard<std::mutex> g(g_sinkMutex);
    sinkRef() = std::move(sink);
}

const char* VxLog::tagOf(int level) {
    switch (level) {
    case Debug: return "DEBUG";
    case Info: return "INFO";
    case Warning: return "WARNING";
    default: return "ERROR";
    }
}

namespace {
thread_local std::vector<VxLog::Line>* t_held = nullptr;
}

VxLog::Held::Held() : previous_(t_held) { t_held = &lines_; }
VxLog::Held::~Held() { t_held = previous_; }

void VxLog::replay(const std::vector<Line>& lines) {
    for (const Line& l : lines) log(l.level, l.tag.c_str(), l.text);
}

void VxLog::log(int level, const char* tag, const std::string& text) {
    if (!admits(level)) return;
    if (t_held) {
        t_held->push_back({level, tag, text});
        return;
    }
    std::lock_guard<std::mutex> g(g_sinkMutex);
    if (sinkRef()) {
        sinkRef()(level, tag, text);
        return;
    }
    std::fprintf(stderr, "[%s] %s\n", tag, text.c_str());
}
