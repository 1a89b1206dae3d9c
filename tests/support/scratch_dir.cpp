// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/scratch_dir.h"

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace zelk::testing {

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the six X's with a unique suffix.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelk-test-XXXXXX";
    // mkdtemp rewrites its argument in place, so it gets a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path_ = buffer.data();
    // On failure path_ stays empty, the test is marked failed, and the destructor removes nothing.
    EXPECT_FALSE(path_.empty()) << "mkdtemp " << pattern;
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) RemoveTree(path_);
}

std::string ScratchDir::At(const std::string& relative) const { return path_ + "/" + relative; }

std::string WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Checked after close so that errors while flushing also fail the test.
    EXPECT_TRUE(out.good()) << "cannot write " << path;
    return path;
}

void MakeDirectories(const std::string& path) {
    // The search starts at index 1 so a leading slash gives no empty prefix: for "/a/b" the
    // prefixes are "/a", then, with npos, "/a/b".
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        struct stat st;
        // Any existing entry, even a plain file, is skipped; only missing prefixes are created.
        if (!prefix.empty() && stat(prefix.c_str(), &st) != 0) {
            EXPECT_EQ(mkdir(prefix.c_str(), 0755), 0) << "cannot create " << prefix;
        }
        if (slash == std::string::npos) break;
    }
}

std::string WriteFileWithParents(const std::string& path, const std::string& content) {
    size_t slash = path.rfind('/');
    // slash > 0 skips a file directly under "/", whose folder would be the empty string.
    if (slash != std::string::npos && slash > 0) MakeDirectories(path.substr(0, slash));
    return WriteFile(path, content);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void RemoveTree(const std::string& path) {
    // FTW_DEPTH visits entries before their directory, so std::remove finds each directory already
    // empty; FTW_PHYS removes links, not their targets; 16 caps the descriptors nftw holds open. A
    // nonzero return from remove stops the walk.
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat*, int, struct FTW*) { return std::remove(entry); },
        16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace zelk::testing
