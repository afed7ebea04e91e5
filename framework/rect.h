// The two rectangle forms and their shared rules.
#pragma once

#include <cfloat>
#include <cmath>
#include <limits>

#include "framework/abi.h"

namespace vrlu {

// The rectangle an effect's enlarge edits.
struct FxRect {
    double x, y, width, height;
};

inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The start of every union: (+inf, +inf, -inf, -inf).
inline HostRect empty_union() { return HostRect{kInf, kInf, -kInf, -kInf}; }

// The unbounded box as the host is told it.
inline HostRect unbounded_host_rect() { return HostRect{-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX}; }

// a grows to take in r; an edge of r replaces a's only when strictly beyond
// it, so a NaN edge of r changes nothing.
inline void unite(HostRect& a, const HostRect& r) {
    if (r.x0 < a.x0) a.x0 = r.x0;
    if (r.y0 < a.y0) a.y0 = r.y0;
    if (a.x1 < r.x1) a.x1 = r.x1;
    if (a.y1 < r.y1) a.y1 = r.y1;
}

inline bool is_unbounded(const FxRect& r) {
    return !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
           !std::isfinite(r.height);
}

inline FxRect to_fx_rect(const HostRect& r) { return FxRect{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0}; }

inline HostRect to_host_rect(const FxRect& r) {
    return HostRect{r.x, r.y, r.x + r.width, r.y + r.height};
}

// A host edge given as exactly +-DBL_MAX marks a box that covers the plane.
inline bool is_fullscreen(const HostRect& r) {
    return r.x0 == -DBL_MAX || r.y0 == -DBL_MAX || r.x1 == DBL_MAX || r.y1 == DBL_MAX;
}

// Truncation toward zero of a value that may be NaN, infinite or beyond the
// int range: NaN gives 0, the rest saturates. Every double-to-int conversion
// of a host or parameter value goes through here or through a range check.
inline int trunc_to_int_sat(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// True when v truncates to an int without leaving the int range.
inline bool fits_int(double v) { return v > -2147483649.0 && v < 2147483648.0; }

}  // namespace vrlu
