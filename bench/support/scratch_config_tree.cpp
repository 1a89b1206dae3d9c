// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/scratch_config_tree.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace zelk::bench {

// mkdtemp fills in the XXXXXX in place, hence the writable array; the config roots are then laid
// out under that directory.
ScratchConfigTree::ScratchConfigTree() {
    char pattern[] = "/tmp/zelk-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir_ = pattern;
    roots_ = ConfigRoots::UnderDirectory(dir_);
}

// FTW_DEPTH visits a folder's contents before the folder, so remove finds it empty; FTW_PHYS keeps
// links from being followed, and a nonzero return from remove stops the walk.
ScratchConfigTree::~ScratchConfigTree() {
    nftw(
        dir_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
}

void ScratchConfigTree::Write(const std::string& path, const std::string& text) {
    // The search starts at index 1 so that the leading slash of an absolute path gives no empty
    // prefix; each ancestor is made in turn, and mkdir's errors, such as an existing folder, are
    // ignored.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size()) std::abort();
    std::fclose(file);
    files_.push_back(path);
}

}  // namespace zelk::bench
