// Checked conversions of floating-point values that come from libraries or
// files (PDFium coordinates, matrices, image sizes) into integers. A plain
// static_cast of a NaN, an infinity or a value outside the target's range is
// undefined behaviour; these helpers never are.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace vx {

// The integer nearest below `value` clamped into [lo, hi]; NaN gives `lo`.
// `lo` and `hi` are the caller's sane range (a page grid, a pixel count), so
// extreme inputs land on a bound instead of wrapping.
template <typename Int>
inline Int clamp_floor(double value, Int lo = std::numeric_limits<Int>::min(),
                       Int hi = std::numeric_limits<Int>::max()) {
  static_assert(std::is_integral_v<Int>);
  if (std::isnan(value)) return lo;
  const double f = std::floor(value);
  // Compare in double: every integer type's bounds are exact or round outward
  // there, and a value at or past a bound is answered with the bound itself.
  if (f <= static_cast<double>(lo)) return lo;
  if (f >= static_cast<double>(hi)) return hi;
  return static_cast<Int>(f);
}

// As clamp_floor, rounding up.
template <typename Int>
inline Int clamp_ceil(double value, Int lo = std::numeric_limits<Int>::min(),
                      Int hi = std::numeric_limits<Int>::max()) {
  if (std::isnan(value)) return lo;
  return clamp_floor<Int>(std::ceil(value), lo, hi);
}

// As clamp_floor, rounding to nearest (halves away from zero).
template <typename Int>
inline Int clamp_round(double value, Int lo = std::numeric_limits<Int>::min(),
                       Int hi = std::numeric_limits<Int>::max()) {
  if (std::isnan(value)) return lo;
  return clamp_floor<Int>(std::round(value), lo, hi);
}

// `value` rounded to nearest, or nothing when it is NaN, infinite or outside
// [lo, hi]: for uses where an out-of-range value means the input is refused.
template <typename Int>
inline std::optional<Int> checked_round(double value, Int lo = std::numeric_limits<Int>::min(),
                                        Int hi = std::numeric_limits<Int>::max()) {
  static_assert(std::is_integral_v<Int>);
  if (!std::isfinite(value)) return std::nullopt;
  const double r = std::round(value);
  // A 64-bit bound may round upward in double (INT64_MAX becomes 2^63, which no
  // cast may reach), so that bound is compared strictly.
  const bool exact = std::numeric_limits<Int>::digits <= std::numeric_limits<double>::digits;
  if (r < static_cast<double>(lo)) return std::nullopt;
  if (exact ? r > static_cast<double>(hi) : r >= static_cast<double>(hi)) return std::nullopt;
  return static_cast<Int>(r);
}

}  // namespace vx
