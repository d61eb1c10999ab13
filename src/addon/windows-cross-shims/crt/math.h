/* Wine's math.h with the long-double functions that libc++ names in its
   using-declarations. For the MSVC ABI long double is double, so each one is
   its double function, as MSVC's own math.h defines them. */
#pragma once

#include_next <math.h>

#define HIVEKIT_LONG_DOUBLE_1(name) \
  static inline long double name##l(long double x) { return name((double)x); }
#define HIVEKIT_LONG_DOUBLE_2(name)                                 \
  static inline long double name##l(long double x, long double y) { \
    return name((double)x, (double)y);                              \
  }

HIVEKIT_LONG_DOUBLE_1(acos)
HIVEKIT_LONG_DOUBLE_1(acosh)
HIVEKIT_LONG_DOUBLE_1(asin)
HIVEKIT_LONG_DOUBLE_1(asinh)
HIVEKIT_LONG_DOUBLE_1(atan)
HIVEKIT_LONG_DOUBLE_1(atanh)
HIVEKIT_LONG_DOUBLE_1(cbrt)
HIVEKIT_LONG_DOUBLE_1(ceil)
HIVEKIT_LONG_DOUBLE_1(cos)
HIVEKIT_LONG_DOUBLE_1(cosh)
HIVEKIT_LONG_DOUBLE_1(erf)
HIVEKIT_LONG_DOUBLE_1(exp)
HIVEKIT_LONG_DOUBLE_1(exp2)
HIVEKIT_LONG_DOUBLE_1(expm1)
HIVEKIT_LONG_DOUBLE_1(fabs)
HIVEKIT_LONG_DOUBLE_1(floor)
HIVEKIT_LONG_DOUBLE_1(lgamma)
HIVEKIT_LONG_DOUBLE_1(log)
HIVEKIT_LONG_DOUBLE_1(log10)
HIVEKIT_LONG_DOUBLE_1(log1p)
HIVEKIT_LONG_DOUBLE_1(log2)
HIVEKIT_LONG_DOUBLE_1(logb)
HIVEKIT_LONG_DOUBLE_1(nearbyint)
HIVEKIT_LONG_DOUBLE_1(sin)
HIVEKIT_LONG_DOUBLE_1(sinh)
HIVEKIT_LONG_DOUBLE_1(sqrt)
HIVEKIT_LONG_DOUBLE_1(tan)
HIVEKIT_LONG_DOUBLE_1(tanh)
HIVEKIT_LONG_DOUBLE_1(tgamma)
HIVEKIT_LONG_DOUBLE_2(atan2)
HIVEKIT_LONG_DOUBLE_2(fdim)
HIVEKIT_LONG_DOUBLE_2(fmax)
HIVEKIT_LONG_DOUBLE_2(fmin)
HIVEKIT_LONG_DOUBLE_2(fmod)
HIVEKIT_LONG_DOUBLE_2(hypot)
HIVEKIT_LONG_DOUBLE_2(nextafter)
HIVEKIT_LONG_DOUBLE_2(pow)
HIVEKIT_LONG_DOUBLE_2(remainder)

#undef HIVEKIT_LONG_DOUBLE_1
#undef HIVEKIT_LONG_DOUBLE_2

static inline long double frexpl(long double x, int* e) { return frexp((double)x, e); }
static inline long double ldexpl(long double x, int e) { return ldexp((double)x, e); }
static inline int ilogbl(long double x) { return ilogb((double)x); }
static inline long double modfl(long double x, long double* i) {
  double whole;
  const double fraction = modf((double)x, &whole);
  *i = whole;
  return fraction;
}
static inline long double remquol(long double x, long double y, int* q) {
  return remquo((double)x, (double)y, q);
}
static inline long double scalbnl(long double x, int e) { return scalbn((double)x, e); }
static inline long double scalblnl(long double x, long e) { return scalbln((double)x, e); }

/* Named by libc++ but absent from Wine's header; only declared, since nothing
   in the addon calls them (a call would fail at link time, not at run time). */
double __cdecl erfc(double);
float __cdecl erfcf(float);
long double __cdecl erfcl(long double);
double __cdecl nexttoward(double, long double);
float __cdecl nexttowardf(float, long double);
long double __cdecl nexttowardl(long double, long double);
