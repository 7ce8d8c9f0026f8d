/*
 * Does arithmetic, rotation and Fourier steps on arrays the caller owns; complex data come as
 * separate real and imaginary arrays and are interleaved just for four2, in a scratch buffer.
 * Shift_Original chains three of the other functions: to time, times a phase ramp, back to
 * frequency. Truncate_Spectrum goes through to_time_domain instead, which gives the signal itself
 * rather than its conjugate. No state is kept between calls. Where scratch space cannot be had, a
 * message is printed and the function returns early without telling its caller.
 */
#include "model/vector_lib.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "core/console.h"
#include "model/fft.h"

namespace {

// Zeroed scratch array of n reals; prints msg and returns false when the
// allocation fails.
bool scratch(std::vector<double>& v, std::size_t n, const char* msg) {
  try {
    v.assign(n, 0.0);
    return true;
  } catch (const std::bad_alloc&) {
    console_printf("%s", msg);
    return false;
  }
}

// Brings s into 0 .. n-1.
int wrap(long long s, int n) {
  // The remainder takes the sign of s, so a negative one needs n added: s = -3, n = 8 gives -3,
  // then 5. The long long keeps the sum within range.
  long long r = s % n;
  return static_cast<int>(r < 0 ? r + n : r);
}

// Inverse transform of a spectrum in place: four2 with flag 1, reverse the
// point order, rotate by -1, so that new point t is old point (-t) mod n.
void to_time_domain(int n, double* buf, double* re, double* im, const double* table) {
  for (int k = 0; k < n; ++k) {
    buf[2 * k] = re[k];
    buf[2 * k + 1] = im[k];
  }
  // Flag 1 is the forward transform scaled by 1/n. Reading its output at n - t flips the sign of
  // the exponent, which makes it the inverse; point 0 stays where it is because n - 0 would lie
  // past the end.
  four2(buf, table, n, 1);
  for (int t = 0; t < n; ++t) {
    const int src = t == 0 ? 0 : n - t;
    re[t] = buf[2 * src];
    im[t] = buf[2 * src + 1];
  }
}

}  // namespace

void Zero_Vector(int n, double* v) {
  for (int k = 0; k < n; ++k) v[k] = 0.0;
}

void Copy_Vector(int n, const double* src, double* dst) {
  for (int k = 0; k < n; ++k) dst[k] = src[k];
}

void Sum_Vector(int n, double* out, const double* a, const double* b) {
  for (int k = 0; k < n; ++k) out[k] = a[k] + b[k];
}

void Dif_Vector(int n, double* out, const double* a, const double* b) {
  for (int k = 0; k < n; ++k) out[k] = a[k] - b[k];
}

void Multiply_Vector(int n, double* out, const double* a, const double* b) {
  for (int k = 0; k < n; ++k) out[k] = a[k] * b[k];
}

void Absolute_Vector(int n, const double* re, const double* im, double* out) {
  for (int k = 0; k < n; ++k) out[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
}

void Complex_Multiply(int n, double* re, double* im, const double* bre, const double* bim) {
  for (int k = 0; k < n; ++k) {
    // Both old parts are saved first, since re[k] is overwritten before im[k] is computed from it.
    const double r = re[k], i = im[k];
    re[k] = r * bre[k] - i * bim[k];
    im[k] = r * bim[k] + i * bre[k];
  }
}

void Max_Vector(int n, const double* v, int& index, double& max) {
  // With n = 0, or when no element exceeds -1e200 (NaN compares false), index keeps the caller's
  // value, so it has to be set before the call.
  max = -1e200;
  for (int k = 0; k < n; ++k) {
    if (v[k] > max) {
      max = v[k];
      index = k;
    }
  }
}

void Rotate_Vector(int n, int& s, double* v) {
  if (n < 1) return;
  // One n is added, whatever the size of s: with n = 8, s = -3 comes back as 5 but s = -11 comes
  // back as -3. The rotation is by 5 in both cases, because wrap reduces s fully.
  if (s < 0) s += n;
  // In place, without a scratch array: new v[j] = old v[(j + s) mod n].
  std::rotate(v, v + wrap(s, n), v + n);
}

// src and dst must be different arrays, as src is still read after dst has been partly written.
// One correction by n is enough because shift lies in 0 .. n-1: n = 8, s = 3, k = 1 gives -2, then
// 6.
void Rotate_Conv_Vector(int n, int s, const double* src, double* dst) {
  if (n < 1) return;
  const int shift = wrap(s, n);
  for (int k = 0; k < n; ++k) {
    int from = k - shift;
    if (from < 0) from += n;
    dst[k] = src[from];
  }
}

void Convolution(int n, int lo, int hi, const double* a, const double* b, double* out) {
  // Cleared before the allocation, so a failure leaves zeros in out and not old data.
  Zero_Vector(n, out);
  std::vector<double> rot;
  if (!scratch(rot, static_cast<std::size_t>(n > 0 ? n : 0),
               " Memory requested to store rot_arr[] in Convolution() is not available"))
    return;
  const int half = n / 2;
  for (int s = lo; s <= hi; ++s) {
    // Shift 0 lands in the middle: with n = 8, s = -4 .. 3 fill entries 0 .. 7, and s = -5 gives m
    // = -1 and is skipped. Each shift costs a full rotation and a full product sum.
    const long long m = static_cast<long long>(half) + s;
    if (m < 0 || m >= n) continue;
    Rotate_Conv_Vector(n, s, a, rot.data());
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += rot[k] * b[k];
    out[m] = sum;
  }
}

void Truncate_Spectrum(int n, int trunc, double* re, double* im, const double* table) {
  if (n < 1) return;
  std::vector<double> buf;
  if (!scratch(buf, 2 * static_cast<std::size_t>(n),
               " Memory requested to store signal[] in Truncate_Spectrum() is not available\n"))
    return;
  to_time_domain(n, buf.data(), re, im, table);
  // A trunc of 0 or less clears the whole signal; one of n or more clears nothing.
  for (int t = std::max(trunc, 0); t < n; ++t) {
    re[t] = 0.0;
    im[t] = 0.0;
  }
  for (int k = 0; k < n; ++k) {
    buf[2 * k] = re[k];
    buf[2 * k + 1] = im[k];
  }
  // Flag 0 does not scale. The 1/n was already applied on the way to the time domain, so the round
  // trip keeps the amplitudes.
  four2(buf.data(), table, n, 0);
  for (int k = 0; k < n; ++k) {
    re[k] = buf[2 * k];
    im[k] = buf[2 * k + 1];
  }
}

void Correct_Zo_Phase(int verbose, int n, double phi0, double phi1, double* re, double* im) {
  if (verbose > 0) {
    console_printf("correcting zero  order phase [degrees]      : %E \n", phi0);
    console_printf("correcting first order phase [degrees]      : %E \n", phi1);
  }
  constexpr double pi = 3.14159265358979323846;
  for (int k = 0; k < n; ++k) {
    // The product phi1 * k is formed in double, so no integer division occurs. With phi0 = 10,
    // phi1 = 90 and n = 4, point 2 is turned back by 55 degrees; the last point gets phi1 (n-1)/n,
    // not all of phi1.
    const double a = (phi0 + phi1 * k / n) * pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double r = re[k], i = im[k];
    // (r + i i) * (c - i s)
    re[k] = r * c + i * s;
    im[k] = i * c - r * s;
  }
}

namespace {

// Conjugates (re, im) into an interleaved buffer, transforms with the given
// flag and copies the result back without conjugating it.
void conjugate_transform(int n, double* re, double* im, const double* table, int flag,
                         const char* msg) {
  if (n < 1) return;
  std::vector<double> buf;
  if (!scratch(buf, 2 * static_cast<std::size_t>(n), msg)) return;
  for (int k = 0; k < n; ++k) {
    buf[2 * k] = re[k];
    // Conjugating the input makes the forward transform return the conjugate of the inverse one.
    // Applying this twice, with flag 0 and then 1, restores the data at its first scale.
    buf[2 * k + 1] = -im[k];
  }
  four2(buf.data(), table, n, flag);
  for (int k = 0; k < n; ++k) {
    re[k] = buf[2 * k];
    im[k] = buf[2 * k + 1];
  }
}

}  // namespace

void Calculate_Time_Domain(int n, double* re, double* im, const double* table) {
  conjugate_transform(n, re, im, table, 0,
                      " Memory requested to store signal[] in Calculate_Time_Domain() is not available\n");
}

void Calculate_Frequency_Domain(int n, double* re, double* im, const double* table) {
  conjugate_transform(
      n, re, im, table, 1,
      " Memory requested to store signal[] in Calculate_Frequency_Domain() is not available\n");
}

void Generate_Complex_Shift(int n, double shift, double* c, double* s) {
  constexpr double two_pi = 6.283185307179586;
  for (int k = 0; k < n; ++k) {
    const double a = two_pi * shift * k / n;
    c[k] = std::cos(a);
    s[k] = std::sin(a);
  }
}

void Shift_Original(int n, const double* src_re, const double* src_im, double shift,
                    double* dst_re, double* dst_im, const double* table) {
  if (n < 1) return;
  std::vector<double> expi, expr;
  const std::size_t un = static_cast<std::size_t>(n);
  if (!scratch(expi, un, " Memory requested to store expi[] in Shift_Original() not available"))
    return;
  if (!scratch(expr, un, " Memory requested to store expr[] in Shift_Original() not available"))
    return;
  // Both scratch arrays exist by now, so a failure above leaves dst as it was. The copy is skipped
  // for a call in place.
  if (src_re != dst_re) Copy_Vector(n, src_re, dst_re);
  if (src_im != dst_im) Copy_Vector(n, src_im, dst_im);
  Calculate_Time_Domain(n, dst_re, dst_im, table);
  // The time signal is conjugated here, so a positive exponent moves the content towards lower
  // indices, as dst[m] = src[m + shift] needs.
  Generate_Complex_Shift(n, shift, expr.data(), expi.data());
  Complex_Multiply(n, dst_re, dst_im, expr.data(), expi.data());
  Calculate_Frequency_Domain(n, dst_re, dst_im, table);
}
