// SPDX-License-Identifier: LGPL-2.1-or-later
// A private temporary directory for one test, removed with everything in it
// when the object goes away.
#ifndef ZELK_TESTS_SCRATCH_DIR_H
#define ZELK_TESTS_SCRATCH_DIR_H

#include <string>

namespace zelk::testing {

class ScratchDir {
public:
    ScratchDir();  // a fresh directory under $TMPDIR or /tmp
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string At(const std::string& relative) const;

private:
    std::string path_;
};

// Writes content to path (creating or truncating it) and returns path;
// fails the current test when it cannot.
std::string WriteFile(const std::string& path, const std::string& content);

// Creates path and its missing parents (mode 0755); fails the current test
// when it cannot.
void MakeDirectories(const std::string& path);

// MakeDirectories for the folder of path, then WriteFile.
std::string WriteFileWithParents(const std::string& path, const std::string& content);

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Removes path and everything below it, without following symbolic links.
void RemoveTree(const std::string& path);

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SCRATCH_DIR_H
