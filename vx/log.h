#pragma once
// Engine log: levels 1 DEBUG, 2 INFO, 3 WARNING, 4 ERROR. A line of level n is
// written when the current level is n or lower; formatted lines are built only then.
#include <boost/format.hpp>
#include <functional>
#include <string>
#include <vector>

#include "vx/export.h"
#include "vx/string.h"

class VX_EXPORT VxLog {
public:
    enum Level { Debug = 1, Info = 2, Warning = 3, Error = 4 };
    using Sink = std::function<void(int level, const char* tag, const std::string& text)>;

    static int logLevel();
    static void logLevel(int level);
    static bool admits(int level) { return level >= logLevel(); }

    // Replaces the sink; an empty function restores the default (standard error).
    static void setSink(Sink sink);

    static void log(int level, const char* tag, const std::string& text);
    static void debug(const std::string& t) { if (admits(Debug)) log(Debug, "DEBUG", t); }
    static void info(const std::string& t) { if (admits(Info)) log(Info, "INFO", t); }
    static void warning(const std::string& t) { if (admits(Warning)) log(Warning, "WARNING", t); }
    static void error(const std::string& t) { if (admits(Error)) log(Error, "ERROR", t); }

    static const char* tagOf(int level);

    struct Line {
        int level;
        std::string tag, text;
    };
    // While alive, the lines this thread logs are kept instead of written, so that work done
    // ahead on a helper thread can be logged later, in order, where its result is taken up.
    class Held {
    public:
        Held();
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        std::vector<Line> take() { return std::move(lines_); }

    private:
        std::vector<Line> lines_;
        std::vector<Line>* previous_;
    };
    // Writes held lines as they would have been written then.
    static void replay(const std::vector<Line>& lines);

    // Boost.Format with %1%, %2% placeholders; nothing is formatted when the level drops the line.
    template <class... A>
    static void logf(int level, const char* fmt, const A&... args) {
        if (!admits(level)) return;
        formatterReady();
        boost::format f(fmt);
        f.exceptions(boost::io::no_error_bits);
        (void)std::initializer_list<int>{((f % fmtArg(args)), 0)...};
        log(level, tagOf(level), f.str());
    }

private:
    static void formatterReady();
    template <class T> static const T& fmtArg(const T& v) { return v; }
    static const std::string& fmtArg(const VxString& v) { return v.str(); }
};
