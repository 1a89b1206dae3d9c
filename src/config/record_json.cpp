// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/record_json.h"

#include <cmath>
#include <limits>
#include <string>

namespace zelk {
namespace {

// A floating-point number truncated toward zero, then taken like an integer
// of that value: negative values keep their 64-bit two's-complement pattern
// (as signed integers do); values beyond the 64-bit range saturate.
uint64_t FloatToUnsigned(double number) {
    constexpr double kTwoTo64 = 18446744073709551616.0;
    constexpr double kMinusTwoTo63 = -9223372036854775808.0;
    if (std::isnan(number)) return 0;
    if (number >= kTwoTo64) return std::numeric_limits<uint64_t>::max();
    if (number >= 0) return static_cast<uint64_t>(number);
    if (number >= kMinusTwoTo63) return static_cast<uint64_t>(static_cast<int64_t>(number));
    return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
}

}  // namespace

void ThrowNotAnObject(const nlohmann::json& value) {
    throw nlohmann::json::type_error::create(
        306, std::string("cannot use value() with ") + value.type_name(), &value);
}

uint64_t UnsignedValue(const nlohmann::json& object, const char* key, uint64_t fallback) {
    using nlohmann::json;
    if (!object.is_object()) ThrowNotAnObject(object);
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    switch (it->type()) {
        case json::value_t::number_unsigned:
            return it->get<uint64_t>();
        case json::value_t::number_integer:
            return static_cast<uint64_t>(it->get<int64_t>());
        case json::value_t::number_float:
            return FloatToUnsigned(it->get<double>());
        default:
            throw json::type_error::create(
                302, std::string("type must be number, but is ") + it->type_name(), &*it);
    }
}

}  // namespace zelk
