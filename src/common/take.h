// SPDX-License-Identifier: LGPL-2.1-or-later
// Take: a value out of a container that is being taken apart (moved) or
// one that was only lent (copied), so that one template serves both the
// building that consumes its input and the one that reads it.
#ifndef ZELK_COMMON_TAKE_H
#define ZELK_COMMON_TAKE_H

#include <utility>

namespace zelk {

template <class T>
T Take(T& value) {
    return std::move(value);
}

template <class T>
T Take(const T& value) {
    return value;
}

}  // namespace zelk

#endif  // ZELK_COMMON_TAKE_H
