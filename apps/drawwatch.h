#pragma once
// While alive: engine log lines go to a callback and, from the user's level on, to
// standard error below the status line; error events are collected.
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "ogc/exceptionreport.h"
#include "progress.h"
#include "vx/log.h"
#include "vx/runtime.h"

class DrawWatch {
public:
    template <typename OnLine>
    DrawWatch(Progress& progress, int logLevel, OnLine onLine) : userLevel_(VxLog::logLevel()) {
        VxLog::logLevel(logLevel);
        VxLog::setSink([this, &progress, onLine](int level, const char* tag, const std::string& text) {
            {
                std::lock_guard<std::mutex> g(m_);
                onLine(text);
            }
            if (level >= userLevel_) {
                progress.clear();
                std::cerr << "[" << tag << "] " << text << "\n";
            }
        });
        VxRuntime::errorEvent().setHandler(0, [this, &progress](VxEngineObject*, const VxErrorEventArgs& a) {
            std::string shown = a.message.str();
            // A service's exception document is shown by its codes and texts; the document
            // itself only at the debug level.
            static const std::string prefix = "Service exception: ";
            if (shown.rfind(prefix, 0) == 0) {
                const std::string summary = vxServiceExceptionSummary(shown.substr(prefix.size()));
                if (!summary.empty()) {
                    if (userLevel_ <= VxLog::Debug) {
                        progress.clear();
                        std::cerr << "[debug] " << shown << "\n";
                    }
                    shown = prefix + summary;
                }
            }
            std::lock_guard<std::mutex> g(m_);
            errors_.push_back(shown);
        });
    }
    ~DrawWatch() {
        VxLog::setSink(nullptr);
        VxLog::logLevel(userLevel_);
        VxRuntime::errorEvent().setHandler(0, nullptr);
    }
    DrawWatch(const DrawWatch&) = delete;
    DrawWatch& operator=(const DrawWatch&) = delete;

    std::vector<std::string> errors() {
        std::lock_guard<std::mutex> g(m_);
        return errors_;
    }

private:
    const int userLevel_;
    std::mutex m_;
    std::vector<std::string> errors_;
};

