// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/log_capture.h"

#include <ostream>

namespace zelk::testing {
namespace {

// One buffer shared by every capture, so a nested LogCapture clears the outer one's lines both
// when it starts and when it ends.
std::vector<LogLine> g_lines;

void CaptureSink(int priority, const std::string& message) {
    g_lines.push_back({priority, message});
}

}  // namespace

// The sink being replaced is kept so the destructor can put it back.
LogCapture::LogCapture() : previous_(SetLogSink(CaptureSink)) { g_lines.clear(); }

LogCapture::~LogCapture() {
    SetLogSink(previous_);
    g_lines.clear();
}

// A reference to the shared buffer, so clear() or destruction empties what it shows.
const std::vector<LogLine>& LogCapture::lines() const { return g_lines; }

void LogCapture::clear() { g_lines.clear(); }

void PrintTo(const LogLine& line, std::ostream* os) {
    *os << "{" << line.priority << ", \"" << line.text << "\"}";
}

}  // namespace zelk::testing
