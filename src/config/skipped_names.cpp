// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/skipped_names.h"

#include "common/string_util.h"
#include "config/file_replacement.h"

namespace zelk {
namespace {

// A name ending and the words shown after "skipped: " for files with that ending.
struct LeftoverSuffix {
    const char* suffix;
    const char* reason;
};

// Searched in order and the first match gives the reason. Because ".dpkg-bak" comes before ".bak"
// and ".rpmorig" before ".orig", those names get the package-manager reason.
constexpr LeftoverSuffix kLeftoverSuffixes[] = {
    {"~", "an editor's backup copy (the name ends in \"~\")"},
    {".dpkg-old", "a package manager's copy of a replaced file (.dpkg-old)"},
    {".dpkg-dist", "a package manager's proposed new version (.dpkg-dist)"},
    {".dpkg-new", "a package manager's file being installed (.dpkg-new)"},
    {".dpkg-tmp", "a package manager's temporary file (.dpkg-tmp)"},
    {".dpkg-bak", "a package manager's backup copy (.dpkg-bak)"},
    {".dpkg-remove", "a package manager's file being removed (.dpkg-remove)"},
    {".ucf-old", "a package manager's copy of a replaced file (.ucf-old)"},
    {".ucf-dist", "a package manager's proposed new version (.ucf-dist)"},
    {".ucf-new", "a package manager's file being installed (.ucf-new)"},
    {".rpmsave", "a package manager's copy of a changed file (.rpmsave)"},
    {".rpmnew", "a package manager's proposed new version (.rpmnew)"},
    {".rpmorig", "a package manager's copy of a replaced file (.rpmorig)"},
    {".swp", "an editor's swap file (.swp)"},
    {".bak", "a backup copy (.bak)"},
    {".orig", "the original of a patched or merged file (.orig)"},
    {".rej", "the rejected part of a patch (.rej)"},
};

}  // namespace

FileNameClass ClassifyFileName(std::string_view name) {
    // Tested first, so a temporary name counts as kTemporary even if it also ends in a leftover
    // suffix.
    if (IsReplacementTemporaryName(name)) {
        return {FileNameKind::kTemporary, "a temporary file of an interrupted write"};
    }
    for (const LeftoverSuffix& leftover : kLeftoverSuffixes) {
        if (EndsWith(name, leftover.suffix)) return {FileNameKind::kLeftover, leftover.reason};
    }
    // The size check keeps a name that is just "#" ordinary; "#a#" is a leftover.
    if (name.size() >= 2 && name.front() == '#' && name.back() == '#') {
        return {FileNameKind::kLeftover, "an editor's autosave file (the name is \"#...#\")"};
    }
    // kOrdinary with a null reason.
    return {};
}

}  // namespace zelk
