// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/log.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

#include "common/visibility.h"

namespace zelk {
namespace {

void SyslogSink(int priority, const std::string& message) {
    // The text is an argument, never the format: it may hold '%' from a file.
    syslog(priority, "%s", message.c_str());
}

ZELK_INTERNAL LogSink g_sink = nullptr;

// The calling thread's deferral, if any.
thread_local std::vector<DeferredMessage>* t_deferred = nullptr;

// Hands one formatted message on; never throws.
void Deliver(int priority, const std::string& text) {
    try {
        if (t_deferred != nullptr) {
            t_deferred->push_back({priority, text});
        } else {
            (g_sink ? g_sink : SyslogSink)(priority, text);
        }
    } catch (...) {
        // A failing sink must not turn a diagnostic into an error.
    }
}

// printf-style formatting into a string; false when the format fails or the
// text cannot be allocated.
bool FormatMessage(std::string& ret_text, const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return false;
    try {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<size_t>(length));
        ret_text.swap(text);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

LogSink SetLogSink(LogSink sink) {
    LogSink previous = g_sink;
    g_sink = sink;
    return previous;
}

void LogMessage(int priority, const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    bool formatted = FormatMessage(text, format, args);
    va_end(args);
    if (!formatted) return;
    Deliver(priority, text);
}

DeferredLog::DeferredLog(std::vector<DeferredMessage>& messages) : previous_(t_deferred) {
    t_deferred = &messages;
}

DeferredLog::~DeferredLog() { t_deferred = previous_; }

void ReplayDeferred(const std::vector<DeferredMessage>& messages) {
    for (const DeferredMessage& message : messages) Deliver(message.priority, message.text);
}

}  // namespace zelk
