// SPDX-License-Identifier: LGPL-2.1-or-later
// Where an effective record came from: the files that hold its key, in the
// order the merge applies them, and what each one changed. Worked out by
// taking the library's merge steps one file at a time, so it tells what the
// merge does rather than what it is meant to do, at a cost in proportion to
// the merge itself.
#ifndef ZELK_TOOL_PROVENANCE_H
#define ZELK_TOOL_PROVENANCE_H

#include <map>
#include <string>
#include <vector>

#include "config/config_records.h"
#include "config/config_roots.h"

namespace zelk::tool {

struct RecordSource {
    std::string file;
    int level = 0;
    // "base" (the /usr/share file taken whole), "ignored" (a /usr/share
    // file another one with the same key replaces), or "override".
    std::string role;
    // Fields whose value this file changed, e.g. "attrs.dbus_path",
    // "policies[1]" (an entry it added) or
    // "policies[0].objects[2].operations".
    std::vector<std::string> changed;
};

// Where each policy entry and object of a merged policy came from, as
// indices into the sources.
struct ObjectOrigin {
    size_t from = 0;
    std::vector<size_t> changed_by;
};
struct EntryOrigin {
    size_t from = 0;
    std::vector<ObjectOrigin> objects;
};

template <class T>
struct Provenance {
    std::vector<RecordSource> sources;  // ignored files first, then in merge order
    T merged;                           // the effective record
    std::vector<EntryOrigin> entries;   // PolicyData only: one per merged entry
};

// files: the files holding one record key (path to record), as in a level
// map; roots tell the base level.
template <class T>
Provenance<T> TraceRecord(const std::map<std::string, T>& files, const ConfigRoots& roots);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_PROVENANCE_H
