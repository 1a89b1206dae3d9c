// SPDX-License-Identifier: LGPL-2.1-or-later
// The file names that folder loading skips: the temporary files of the
// library's own writes, and the copies that package managers and editors
// leave beside a configuration file. Such a copy holds an old or a
// proposed version of a record; loading it would keep a grant alive after
// the file it came from was changed, or bring in one nobody accepted.
#ifndef ZELK_CONFIG_SKIPPED_NAMES_H
#define ZELK_CONFIG_SKIPPED_NAMES_H

#include <string_view>

namespace zelk {

enum class FileNameKind {
    kOrdinary,   // loaded
    kTemporary,  // a temporary file of ReplaceFileContent (file_replacement.h)
    kLeftover,   // an editor's or a package manager's copy
};

struct FileNameClass {
    FileNameKind kind = FileNameKind::kOrdinary;
    // What a skipped file is, as words that follow "skipped: ", e.g. "an
    // editor's backup copy (the name ends in \"~\")"; null for kOrdinary.
    const char* reason = nullptr;
};

// What the file name (no "/") is. Leftovers are exactly the names ending in
// "~", ".dpkg-old", ".dpkg-dist", ".dpkg-new", ".dpkg-tmp", ".dpkg-bak",
// ".dpkg-remove", ".ucf-old", ".ucf-dist", ".ucf-new", ".rpmsave",
// ".rpmnew", ".rpmorig", ".swp", ".bak", ".orig" or ".rej", and the names
// that begin and end with "#"; every other name but a temporary one is
// ordinary.
FileNameClass ClassifyFileName(std::string_view name);

}  // namespace zelk

#endif  // ZELK_CONFIG_SKIPPED_NAMES_H
