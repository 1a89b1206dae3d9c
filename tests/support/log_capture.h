// SPDX-License-Identifier: LGPL-2.1-or-later
// Captures the library's system-log messages for the lifetime of the object.
#ifndef ZELK_TESTS_LOG_CAPTURE_H
#define ZELK_TESTS_LOG_CAPTURE_H

#include <string>
#include <vector>

#include "common/log.h"

namespace zelk::testing {

struct LogLine {
    int priority;
    std::string text;
    bool operator==(const LogLine& other) const {
        return priority == other.priority && text == other.text;
    }
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogLine>& lines() const;
    void clear();

private:
    LogSink previous_;
};

// Printable form for test failure messages.
void PrintTo(const LogLine& line, std::ostream* os);

}  // namespace zelk::testing

#endif  // ZELK_TESTS_LOG_CAPTURE_H
