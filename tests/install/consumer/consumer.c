/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A program outside the project that links the installed library, calls both
 * of its interfaces and reads the constants header from C. */
#include <stdio.h>
#include <string.h>
#include <zelk_ac.h>
#include <zelk_ac_constants.h>

int main(void) {
    static const char policy_folder[] = ZELK_AC_ETC_FOLDER ZELK_AC_POLICY_FOLDER_NAME;
    uint32_t major = 9, minor = 9, patch = 9;
    ZelkAcGetLibVersion(&major, &minor, &patch);
    printf("%u.%u.%u %s\n", major, minor, patch, policy_folder);
    if (strcmp(policy_folder, "/etc/qel/zelk/policy.d") != 0) return 1;
    if (ZelkAcIdentityStatusText(ZELK_AC_IDENTITY_UNREACHABLE)[0] == '\0') return 1;
    return (major == 0 && minor == 2 && patch == 0) ? 0 : 1;
}
