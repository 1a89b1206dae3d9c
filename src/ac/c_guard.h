// SPDX-License-Identifier: LGPL-2.1-or-later
// Exceptions never cross the C interface: every exported function runs its
// body through CallGuarded, which turns any exception into a fixed answer.
#ifndef ZELK_AC_C_GUARD_H
#define ZELK_AC_C_GUARD_H

namespace zelk {

template <typename T, typename Body>
T CallGuarded(T on_failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return on_failure;
    }
}

}  // namespace zelk

#endif  // ZELK_AC_C_GUARD_H
