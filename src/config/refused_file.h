// SPDX-License-Identifier: LGPL-2.1-or-later
// A file or folder that loading refused, with the reason, for the host
// that built the rules from what loaded.
#ifndef ZELK_CONFIG_REFUSED_FILE_H
#define ZELK_CONFIG_REFUSED_FILE_H

#include <string>

namespace zelk {

struct RefusedFile {
    std::string path;
    // One line a person can act on: what is wrong and, where there is one,
    // the fix; the words zelk-ac lint shows for the same file.
    std::string reason;
};

}  // namespace zelk

#endif  // ZELK_CONFIG_REFUSED_FILE_H
