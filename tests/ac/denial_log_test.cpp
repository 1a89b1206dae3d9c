// SPDX-License-Identifier: LGPL-2.1-or-later
// Denial lines under a flood: repeats collapsed into one count a second,
// distinct lines bounded per user, fields bounded. The clock is the test's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ac/denial_log.h"
#include "common/string_util.h"
#include "support/printable_text.h"

namespace {

struct Line {
    uint64_t connection;
    uint32_t uid;
    std::string text;
};

void Collect(void* data, uint64_t connection, uint32_t uid, const char* line) {
    static_cast<std::vector<Line>*>(data)->push_back({connection, uid, line});
}

ZelkAcDenial Denial(uint64_t connection, uint32_t uid, const char* path) {
    ZelkAcDenial d = {};
    d.connection = connection;
    d.uid = uid;
    d.pid = 42;
    d.sender = ":1.5";
    d.destination = "org.zelk.Test";
    d.path = path;
    d.interface = "org.zelk.Test";
    d.member = "Write";
    d.reason = "caller exe=/usr/bin/x, request_perm=readwrite, caller_perm=read";
    return d;
}

TEST(DenialLog, WritesTheFieldsOfADenial) {
    std::vector<Line> lines;
    zelk::DenialLog log(Collect, &lines);
    ZelkAcDenial d = Denial(7, 1000, "/p");
    d.interface = nullptr;
    log.Report(d, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].connection, 7u);
    EXPECT_EQ(lines[0].text,
              "sender=\":1.5\" uid=1000 pid=42 destination=\"org.zelk.Test\" path=\"/p\" "
              "interface=(unset) member=\"Write\" reason=\"caller exe=/usr/bin/x, "
              "request_perm=readwrite, caller_perm=read\"");
    d.interface = "org.freedesktop.DBus.Properties";
    d.property_interface = "org.zelk.Test";
    log.Report(d, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].text.find(" interface=\"org.freedesktop.DBus.Properties\" "
                                 "property_interface=\"org.zelk.Test\" member="),
              std::string::npos);
}

TEST(DenialLog, CountsRepeatsInOneLineASecond) {
    std::vector<Line> lines;
    zelk::DenialLog log(Collect, &lines);
    for (int t = 0; t < 500; ++t) log.Report(Denial(7, 1000, "/p"), t);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_GT(log.Flush(999), 0);
    EXPECT_EQ(lines.size(), 1u);
    log.Flush(1000);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text.rfind("repeats=499 sender=\":1.5\"", 0), 0u) << lines[1].text;
    // The same call on another connection is another denial.
    log.Report(Denial(8, 1000, "/p"), 1001);
    EXPECT_EQ(lines.size(), 3u);
    // Quiet for a second: nothing more is written, and nothing is kept.
    log.Flush(2000);
    log.Flush(3001);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(log.Flush(3001), -1);
    // The call again: a line of its own again.
    log.Report(Denial(7, 1000, "/p"), 3002);
    EXPECT_EQ(lines.size(), 4u);
}

TEST(DenialLog, BoundsEachUsersDistinctLines) {
    std::vector<Line> lines;
    zelk::DenialLog log(Collect, &lines);
    for (int i = 0; i < 150; ++i) {
        const std::string path = "/p" + std::to_string(i);
        log.Report(Denial(7, 1000, path.c_str()), 10);
    }
    EXPECT_EQ(lines.size(), zelk::DenialLog::kLinesPerUser);
    // Another user has a budget of its own.
    log.Report(Denial(9, 1001, "/q"), 10);
    EXPECT_EQ(lines.back().uid, 1001u);
    log.Flush(1010);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "uid=1000 left_out=50");
    EXPECT_EQ(lines.back().connection, 0u);
    // A new second, a new budget.
    log.Report(Denial(7, 1000, "/fresh"), 1011);
    EXPECT_NE(lines.back().text.find("path=\"/fresh\""), std::string::npos);
}

// Repeats are lines too: a user who keeps every earlier denial going while
// adding new ones must not get more lines a second than the bound.
TEST(DenialLog, BoundsEachUsersLinesRepeatsIncluded) {
    std::vector<Line> lines;
    zelk::DenialLog log(Collect, &lines);
    constexpr int kSeconds = 10;
    int made = 0;
    for (int second = 0; second < kSeconds; ++second) {
        for (int half = 0; half < 2; ++half) {
            const int64_t now = second * 1000 + half * 500;
            if (half == 0) made += static_cast<int>(zelk::DenialLog::kLinesPerUser);
            for (int i = 0; i < made; ++i) {
                const std::string path = "/p" + std::to_string(i);
                log.Report(Denial(7, 1000, path.c_str()), now);
                log.Flush(now);
            }
        }
    }
    log.Flush(kSeconds * 1000);
    // At most the bound and one count of what was left out, each second; the
    // last flush opens one more second.
    EXPECT_LE(lines.size(), (kSeconds + 1) * (zelk::DenialLog::kLinesPerUser + 1));
}

TEST(DenialLog, ForgettingAConnectionWritesItsCount) {
    std::vector<Line> lines;
    zelk::DenialLog log(Collect, &lines);
    log.Report(Denial(7, 1000, "/p"), 0);
    log.Report(Denial(7, 1000, "/p"), 1);
    log.Forget(7, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text.rfind("repeats=1 ", 0), 0u);
    EXPECT_EQ(log.Flush(5000), -1);
}

// Each quoted field of a line, read back: the text between the quotes of
// key="...", unescaped. False when the line does not split unambiguously.
bool ReadField(const std::string& line, const std::string& key, std::string& ret_value) {
    const std::string start = " " + key + "=\"";
    const size_t at = (" " + line).find(start);
    if (at == std::string::npos) return false;
    const size_t begin = at + start.size() - 1;
    const size_t end = line.find('"', begin);
    if (end == std::string::npos) return false;
    return zelk::UnescapePrintable(line.substr(begin, end - begin), ret_value);
}

// Names that try to forge or hide fields read back as they were, whatever
// they hold: quotes, backslashes, control bytes, invalid UTF-8.
TEST(DenialLog, EveryFieldReadsBackAsItWas) {
    const char* const names[] = {
        "x\", allowed=\"yes",   // closes the field and forges another
        "/tmp/a\\x0a",          // reads like an escaped newline
        "line\nbreak\x1b[31m",  // control bytes
        "bad\xff\xfeutf8",      // not UTF-8
        "",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::vector<Line> lines;
        zelk::DenialLog log(Collect, &lines);
        ZelkAcDenial d = Denial(7, 1000, name);
        d.member = name;
        d.reason = name;
        log.Report(d, 0);
        ASSERT_EQ(lines.size(), 1u);
        for (const char* key : {"path", "member", "reason"}) {
            std::string value;
            ASSERT_TRUE(ReadField(lines[0].text, key, value)) << key << " in " << lines[0].text;
            EXPECT_EQ(value, name) << key;
        }
        // The destination after the forged text is still where it belongs.
        std::string destination;
        ASSERT_TRUE(ReadField(lines[0].text, "destination", destination));
        EXPECT_EQ(destination, "org.zelk.Test");
        EXPECT_EQ(lines[0].text.find('\n'), std::string::npos);
    }
}

TEST(DenialLog, CutsLongFieldsWithAMark) {
    const std::string path(800, 'a');
    const std::string field = zelk::DenialLog::Quoted(path.c_str());
    EXPECT_EQ(field, "\"" + std::string(zelk::DenialLog::kFieldBound, 'a') + "\"...");
    // A cut never splits an escape.
    std::string controls(300, '\n');
    const std::string escaped = zelk::DenialLog::Quoted(controls.c_str());
    EXPECT_EQ(escaped.substr(escaped.size() - 8), "\\x0a\"...");
    EXPECT_LE(escaped.size(), zelk::DenialLog::kFieldBound + 5);
    EXPECT_EQ(zelk::DenialLog::Quoted(nullptr), "(unset)");
}

}  // namespace
