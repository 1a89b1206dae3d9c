// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/denial_reason.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/permission.h"
#include "common/string_util.h"

namespace zelk {
namespace {

// The fixed parts of the longer form take 66 characters and each of the two
// permission names at most 9; one more byte for the NUL, and some spare.
constexpr size_t kFixedReasonSize = 88;

// Writes the reason text into buffer of DenialReasonSize(exe, app_id) bytes
// for the escaped exe and app_id; the text always fits.
void WriteDenialReason(char* buffer, size_t size, const std::string& exe, const std::string& app_id,
                       const std::string& requested_name, const std::string& granted_name) {
    if (app_id.empty()) {
        std::snprintf(buffer, size, "caller exe=%s, request_perm=%s, caller_perm=%s", exe.c_str(),
                      requested_name.c_str(), granted_name.c_str());
    } else {
        std::snprintf(buffer, size,
                      "caller exe=%s, quorvaneApplicationId = %s, request_perm=%s, caller_perm=%s",
                      exe.c_str(), app_id.c_str(), requested_name.c_str(), granted_name.c_str());
    }
}

}  // namespace

size_t DenialReasonSize(const std::string& exe, const std::string& app_id) {
    return PrintableSize(exe) + PrintableSize(app_id) + kFixedReasonSize;
}

char* NewDenialReason(const std::string& exe, const std::string& app_id, int requested,
                      int granted) {
    // Everything that may throw comes before the buffer exists.
    const std::string requested_name = DBusPermToString(requested);
    const std::string granted_name = DBusPermToString(granted);
    const std::string shown_exe = Printable(exe);
    const std::string shown_app_id = Printable(app_id);
    const size_t size = DenialReasonSize(exe, app_id);
    char* buffer = static_cast<char*>(std::malloc(size));
    if (buffer != nullptr) {
        WriteDenialReason(buffer, size, shown_exe, shown_app_id, requested_name, granted_name);
    }
    return buffer;
}

std::string DenialReason(const std::string& exe, const std::string& app_id, int requested,
                         int granted) {
    std::string text(DenialReasonSize(exe, app_id), '\0');
    WriteDenialReason(&text[0], text.size(), Printable(exe), Printable(app_id),
                      DBusPermToString(requested), DBusPermToString(granted));
    text.resize(std::strlen(text.c_str()));
    return text;
}

}  // namespace zelk
