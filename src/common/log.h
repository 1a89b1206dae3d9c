// SPDX-License-Identifier: LGPL-2.1-or-later
// System-log output of the library. Messages go to syslog() without opening
// the log first, so the host process's identity and facility apply. Tests and
// tools install a sink to see the exact texts instead.
#ifndef ZELK_COMMON_LOG_H
#define ZELK_COMMON_LOG_H

#include <string>
#include <vector>

namespace zelk {

// Receives each formatted message with its syslog priority.
using LogSink = void (*)(int priority, const std::string& message);

// Routes every later message to sink (nullptr restores syslog); returns the
// sink that was installed before.
LogSink SetLogSink(LogSink sink);

// Formats like printf and hands the text to the sink. Never throws: a message
// that cannot be formatted or allocated is dropped.
void LogMessage(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A message kept back instead of reaching the sink.
struct DeferredMessage {
    int priority;
    std::string text;
};

// While it lives, the messages of the thread that made it are appended to
// `messages` instead of reaching the sink (one that cannot be kept is
// dropped), so that work done on helper threads can have its messages handed
// over later, in order, by the thread that owns the sink. Deferrals nest.
class DeferredLog {
public:
    explicit DeferredLog(std::vector<DeferredMessage>& messages);
    ~DeferredLog();
    DeferredLog(const DeferredLog&) = delete;
    DeferredLog& operator=(const DeferredLog&) = delete;

private:
    std::vector<DeferredMessage>* previous_;
};

// Hands each kept message to the sink (or to a deferral of this thread), in
// order.
void ReplayDeferred(const std::vector<DeferredMessage>& messages);

}  // namespace zelk

#endif  // ZELK_COMMON_LOG_H
