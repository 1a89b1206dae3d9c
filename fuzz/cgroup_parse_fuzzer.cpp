// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary cgroup files to the application-id parser and checks what
// it promises: the raw id is cut out of the file's text, and decoding the
// unit-name escapes never makes it longer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/proc_identity_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 64 * 1024) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    FILE* file = fmemopen(&text[0], text.size(), "r");
    if (!file) return 0;
    std::string raw = parseCGroupsPath(file);
    std::fclose(file);
    if (!raw.empty() && text.find(raw) == std::string::npos) std::abort();
    if (zelk::DecodeUnitNameEscapes(raw).size() > raw.size()) std::abort();
    return 0;
}
