// SPDX-License-Identifier: LGPL-2.1-or-later
// A configuration tree for benchmarks: three level roots below a fresh
// temporary directory, removed with everything in it when the object goes.
#ifndef ZELK_BENCH_SCRATCH_CONFIG_TREE_H
#define ZELK_BENCH_SCRATCH_CONFIG_TREE_H

#include <string>
#include <vector>

#include "config/config_roots.h"

namespace zelk::bench {

class ScratchConfigTree {
public:
    ScratchConfigTree();  // aborts when no temporary directory can be made
    ~ScratchConfigTree();
    ScratchConfigTree(const ScratchConfigTree&) = delete;
    ScratchConfigTree& operator=(const ScratchConfigTree&) = delete;

    const ConfigRoots& roots() const { return roots_; }
    // Every file written so far, in order.
    const std::vector<std::string>& files() const { return files_; }

    // Writes text to path (below one of the roots), creating its folders;
    // aborts when it cannot.
    void Write(const std::string& path, const std::string& text);

private:
    std::string dir_;
    ConfigRoots roots_;
    std::vector<std::string> files_;
};

}  // namespace zelk::bench

#endif  // ZELK_BENCH_SCRATCH_CONFIG_TREE_H
