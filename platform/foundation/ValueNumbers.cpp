#include "platform/foundation/ValueNumbers.h"

#include <cmath>
#include <cstdint>

namespace clipora::platform {

namespace {

// A real equal to an integer: integral and within the integer's range.
bool realEqualsInteger(double d, const Value& integer) {
    if (!(d == std::trunc(d))) return false;  // fractions, infinities, NaN
    if (integer.isUnsignedInteger()) {
        auto u = integer.unsignedInteger();
        return u && d >= 0 && d < 18446744073709551616.0 && static_cast<std::uint64_t>(d) == *u;
    }
    auto i = integer.integer();
    return i && d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == *i;
}

// Bools read as the integers 0 and 1.
Value asIntegerOrReal(const Value& v) { return v.isBool() ? Value(v.boolValue() ? 1 : 0) : v; }

}  // namespace

bool isEqualToNumber(const Value& a, const Value& b) {
    if (!a.isNumber() || !b.isNumber()) return a == b;
    const Value x = asIntegerOrReal(a);
    const Value y = asIntegerOrReal(b);
    if (x.isReal() && y.isReal()) return *x.real() == *y.real();
    if (x.isReal()) return realEqualsInteger(*x.real(), y);
    if (y.isReal()) return realEqualsInteger(*y.real(), x);
    return x == y;
}

}  // namespace clipora::platform
