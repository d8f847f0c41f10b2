#pragma once
// The one number formatter for every user-facing message.
//
// Real numbers are written in the shortest decimal form that reads back to the same value at the
// value's own precision (float or double), never with an exponent; a whole number has no decimal
// point; NaN is "NaN" and the infinities "inf" and "-inf". A float widened to double prints its
// double digits (0.96f widened prints "0.9599999785423279").

#include <cstdint>
#include <string>

namespace base {

// Shortest round-trip decimal of a double, without exponent.
std::string format_real(double value);

// Shortest round-trip decimal at single precision, without exponent.
std::string format_real(float value);

// Exactly one digit after the decimal point (rounded to nearest, ties as the decimal value
// of the double lies). NaN and the infinities as in format_real.
std::string format_one_decimal(double value);

}  // namespace base
