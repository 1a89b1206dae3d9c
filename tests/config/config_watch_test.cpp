// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether a configuration tree changed since a watch began: one table of
// changes made to a fresh scratch tree, each with the answer it must give.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <string>

#include "config/config_watch.h"
#include "support/scratch_dir.h"

namespace {

using zelk::testing::MakeDirectories;
using zelk::testing::ScratchDir;
using zelk::testing::WriteFileWithParents;

// One table row: a label for SCOPED_TRACE, a change applied under the scratch root passed as base,
// and whether Changed() must then report true.
struct Case {
    const char* what;
    std::function<void(const std::string& base)> change;
    bool changed;
};

TEST(ConfigWatch, SeesEveryChangeThatCanAlterTheRules) {
    const std::string share = "/usr/share/qel/zelk/";
    const std::string etc = "/etc/qel/zelk/";
    // Both roots begin and end with a slash, so base + share + "entity.d/a.object" with base
    // "/tmp/x" gives "/tmp/x/usr/share/qel/zelk/entity.d/a.object".
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, false},
        {"a file added",
         [&](const std::string& b) {
             // The name is new to the seeded entity.d folder, so this is an addition rather than a
             // rewrite.
             WriteFileWithParents(b + share + "entity.d/new.object", "{}");
         },
         true},
        {"a file rewritten in place",
         [&](const std::string& b) { WriteFileWithParents(b + share + "entity.d/a.object", "[]"); },
         true},
        {"a file's permissions",
         [&](const std::string& b) { chmod((b + share + "entity.d/a.object").c_str(), 0666); },
         true},
        {"a file's times",
         [&](const std::string& b) { utime((b + share + "entity.d/a.object").c_str(), nullptr); },
         true},
        {"a file removed",
         [&](const std::string& b) { unlink((b + share + "entity.d/a.object").c_str()); }, true},
        {"a file renamed",
         [&](const std::string& b) {
             // The "~" suffix keeps the file in the same folder with the same content, so only its
             // name differs.
             rename((b + share + "entity.d/a.object").c_str(),
                    (b + share + "entity.d/a.object~").c_str());
         },
         true},
        {"a file in a subfolder rewritten",
         [&](const std::string& b) {
             WriteFileWithParents(b + share + "policy.d/sub/p.policy", "x");
         },
         true},
        {"a subfolder added",
         [&](const std::string& b) { MakeDirectories(b + share + "mode.d/more"); }, true},
        {"a missing level created",
         [&](const std::string& b) { WriteFileWithParents(b + etc + "policy.d/p.policy", "{}"); },
         true},
        {"a level root moved away",
         [&](const std::string& b) {
             // Moves the whole share level aside while the etc level stays untouched, and the
             // watch must still report it.
             rename((b + share).c_str(), (b + "/usr/share/qel/old").c_str());
         },
         true},
        {"a level root's permissions",
         [&](const std::string& b) { chmod((b + share).c_str(), 0777); }, true},
        {"an unrelated file beside a level",
         [&](const std::string& b) { WriteFileWithParents(b + "/usr/share/qel/notes", "x"); },
         false},
        {"an unrelated file above the levels",
         [&](const std::string& b) { WriteFileWithParents(b + "/etc/hosts", "x"); }, false},
    };
    // Each row gets its own scratch tree and its own watch, so one row's change cannot leak into
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::string base = scratch.path();
        // The seed is two files in share, one of them in a nested folder, an empty mode.d, and an
        // /etc without the qel/zelk level, which the "missing level created" row then creates.
        WriteFileWithParents(base + share + "entity.d/a.object", "{}");
        WriteFileWithParents(base + share + "policy.d/sub/p.policy", "{}");
        MakeDirectories(base + share + "mode.d");
        MakeDirectories(base + "/etc");
        // The watch is built only after seeding, so the seed itself must not count as a change and
        // the first Changed() must be false.
        zelk::ConfigWatch watch(zelk::ConfigRoots::UnderDirectory(base));
        ASSERT_TRUE(watch.usable());
        EXPECT_FALSE(watch.Changed());
        // The change runs between two queries of the same watch, with no rescan or reset in
        // between.
        c.change(base);
        EXPECT_EQ(watch.Changed(), c.changed);
        // Once changed, it stays so.
        EXPECT_EQ(watch.Changed(), c.changed);
    }
}

}  // namespace
