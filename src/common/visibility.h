// SPDX-License-Identifier: LGPL-2.1-or-later
// Keeps library-internal globals out of the dynamic symbol table. Functions
// and the two interface globals keep default visibility.
#ifndef ZELK_COMMON_VISIBILITY_H
#define ZELK_COMMON_VISIBILITY_H

#define ZELK_INTERNAL __attribute__((visibility("hidden")))

#endif  // ZELK_COMMON_VISIBILITY_H
