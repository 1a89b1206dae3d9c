// SPDX-License-Identifier: LGPL-2.1-or-later
// A generated configuration of many D-Bus services for the benchmarks that
// build rules from files. Service i has an exact destination and, every
// tenth, a path pattern; program i (a subject) may read service i and write
// service i+1 through its policy file; every third service has a whitelist
// mode file. Files per service: its entity, its program's entity and
// policy, and for every third a mode.
#ifndef ZELK_BENCH_GENERATED_SERVICES_H
#define ZELK_BENCH_GENERATED_SERVICES_H

#include <string>

#include "support/scratch_config_tree.h"

namespace zelk::bench {

// prefix followed by i in six digits: "service000042".
std::string GeneratedName(const char* prefix, int i);

// Writes the files of count services into tree: entities under
// /usr/share, modes under /etc and policies under /var/lib.
void WriteGeneratedServices(ScratchConfigTree& tree, int count);

// The path of service i's mode file in tree, and a mode text for it.
std::string GeneratedModePath(const ScratchConfigTree& tree, int i);
std::string GeneratedModeText(int i, const char* mode);

}  // namespace zelk::bench

#endif  // ZELK_BENCH_GENERATED_SERVICES_H
