#include "io/spectrum.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "core/console.h"
#include "core/exit_request.h"
#include "core/fit_state.h"
#include "core/warnings.h"
#include "io/noise_estimate.h"
#include "io/sample_file.h"
#include "model/fft.h"
#include "model/vector_lib.h"

namespace {

// Largest number of complex points read for the noise region: far beyond
// any spectrum, it only keeps an absurd noise_stop from asking for an
// absurd buffer. Noise points past it count as zeros, as they would in a
// zeroed buffer.
constexpr long long max_points_read = 1LL << 24;

// The deviations about a fitted trend of the noise region's points lo .. hi
// - 1 (the points the buffer holds; any beyond count as zeros); the run
// uses them in place of the plain ones when the control file asks for it.
constexpr long long max_trend_points = 1LL << 20;

template <class ReAt, class ImAt>
void detrended_statistics(FitState& st, long long lo, long long hi, const ReAt& re_at, const ImAt& im_at) {
  const long long count = static_cast<long long>(st.noise_stop) - st.noise_strt;
  st.sigma_trend = st.sigma_plain;
  st.sigma_im_trend = st.sigma_im_plain;
  // A region of more points than any spectrum keeps the plain estimate
  // rather than asking for an absurd buffer.
  if (count > max_trend_points) return;
  std::vector<double> re(static_cast<std::size_t>(count), 0.0), im(static_cast<std::size_t>(count), 0.0);
  for (long long k = lo; k < hi; ++k) {
    re[static_cast<std::size_t>(k - st.noise_strt)] = re_at(k);
    im[static_cast<std::size_t>(k - st.noise_strt)] = im_at(k);
  }
  st.sigma_trend = detrended_deviation(re);
  st.sigma_im_trend = detrended_deviation(im);
  if (st.noise_detrended) {
    st.sigma = st.sigma_trend;
    st.sigma_im = st.sigma_im_trend;
  }
}

// Noise deviations of the points noise_strt .. noise_stop - 1 of the
// interleaved buffer holding n_read points. Points outside the buffer are
// never read: they count as zeros (the validation reports a bad bound).
void noise_statistics(FitState& st, const std::vector<float>& buf, long long n_read) {
  const long long count = static_cast<long long>(st.noise_stop) - st.noise_strt;
  if (count == 0) {
    st.sigma = 1.0;
    st.sigma_im = 0.0;
    return;
  }
  if (count < 0) {
    st.sigma = 0.0;
    st.sigma_im = 0.0;
    return;
  }
  const long long lo = std::max<long long>(st.noise_strt, 0);
  const long long hi = std::min<long long>(st.noise_stop, n_read);
  const auto re_at = [&](long long k) { return static_cast<double>(buf[static_cast<std::size_t>(2 * k)]); };
  const auto im_at = [&](long long k) { return static_cast<double>(buf[static_cast<std::size_t>(2 * k + 1)]); };
  if (count == 1) {
    const bool in = lo < hi;
    st.sigma = in ? std::fabs(re_at(lo)) : 0.0;
    st.sigma_im = in ? std::fabs(im_at(lo)) : 0.0;
    return;
  }
  double mean_re = 0.0, mean_im = 0.0;
  for (long long k = lo; k < hi; ++k) {
    mean_re += re_at(k);
    mean_im += im_at(k);
  }
  const double n = static_cast<double>(count);
  mean_re /= n;
  mean_im /= n;
  double var_re = 0.0, var_im = 0.0;
  for (long long k = lo; k < hi; ++k) {
    var_re += (re_at(k) - mean_re) * (re_at(k) - mean_re);
    var_im += (im_at(k) - mean_im) * (im_at(k) - mean_im);
  }
  const double zeros = static_cast<double>(count - std::max<long long>(hi - lo, 0));
  var_re += zeros * mean_re * mean_re;
  var_im += zeros * mean_im * mean_im;
  st.sigma = std::sqrt(var_re / n);
  st.sigma_im = std::sqrt(var_im / n);
  st.sigma_plain = st.sigma;
  st.sigma_im_plain = st.sigma_im;
  detrended_statistics(st, lo, hi, re_at, im_at);
}

// Smallest noise region whose deviations the checks below compare: over
// fewer points two deviations of pure noise differ by 1.5 times too often.
constexpr long long min_checked_noise = 64;

// The noise region holds signal when its two channels' deviations differ by
// more than half, or when a smooth trend explains much of the plain
// deviation (a line's tail, a baseline): the bounds and the fit quality
// number are then too large. A trend is a fault of the plain estimate only:
// the detrended one has removed it, so the run notes it and does not warn
// (a strong spectrum's tails reach every region, and the warning would mark
// every such fit).
void check_noise_region(FitState& st) {
  if (static_cast<long long>(st.noise_stop) - st.noise_strt < min_checked_noise) return;
  if (!(st.sigma_plain > 0.0) || !(st.sigma_im_plain > 0.0)) return;
  const double hi = std::max(st.sigma, st.sigma_im), lo = std::min(st.sigma, st.sigma_im);
  const char* used = st.noise_detrended ? "detrended" : "plain";
  if (lo > 0.0 && hi > 1.5 * lo)
    report_warning(st,
                   "noise region %d to %d : the %s deviations of the real part (%g) and of the imaginary part (%g) "
                   "differ by more than 1.5 times : the region holds signal, and the bounds and fit quality rest "
                   "on it ; choose a region without lines",
                   st.noise_strt, st.noise_stop, used, st.sigma, st.sigma_im);
  const bool re_trend = st.sigma_trend < 0.7 * st.sigma_plain;
  const bool im_trend = st.sigma_im_trend < 0.7 * st.sigma_im_plain;
  if (!re_trend && !im_trend) return;
  if (st.noise_detrended) {
    console_printf("note : noise region %d to %d : a fitted trend (a line's tail, a baseline) is removed from its "
                "deviations (%g real, %g imaginary ; %g, %g without it)\n",
                st.noise_strt, st.noise_stop, st.sigma_trend, st.sigma_im_trend, st.sigma_plain, st.sigma_im_plain);
    return;
  }
  report_warning(st,
                 "noise region %d to %d : its deviation about a fitted trend (%g real, %g imaginary) is below 0.7 "
                 "times its plain deviation (%g, %g) : the region holds signal ; choose a region without lines, or "
                 "set noise_estimate detrended",
                 st.noise_strt, st.noise_stop, st.sigma_trend, st.sigma_im_trend, st.sigma_plain, st.sigma_im_plain);
}

// Data that cannot be fitted: the message names the file and what is wrong
// with it, and the run ends with status 1 before any result file exists.
[[noreturn]] void reject_data(const std::string& what) {
  console_printf("data check -> fatal error :\n");
  console_printf("%s", what.c_str());
  console_printf("\tthe spectrum is not fitted and no result file is written\n");
  end_run(1);
}

void reject_empty_file(const std::string& name, long long n_read) {
  if (sample_file_bytes(name) != 0) return;
  char rest[120];
  std::snprintf(rest, sizeof rest, " is empty : it holds none of the %lld complex points to read\n", n_read);
  reject_data("\tdata file " + name + rest);
}

// "2053 complex points" (and the bytes of a point begun) in `bytes`.
std::string points_in(long long bytes) {
  char buf[96];
  if (bytes % 8 == 0)
    std::snprintf(buf, sizeof buf, "%lld complex points", bytes / 8);
  else
    std::snprintf(buf, sizeof buf, "%lld complex points and %lld bytes", bytes / 8, bytes % 8);
  return buf;
}

// A file of another length than the points read is said in plain words;
// a short file has been reported by the reader already and its missing
// points stay 0.
void report_file_length(FitState& st, const std::string& name, long long n_read, bool short_read) {
  const long long bytes = sample_file_bytes(name);
  const long long want = 8 * n_read;
  if (short_read) {
    if (bytes >= 0)
      report_warning(st,
                     "data file %s holds %lld bytes (%s), fewer than the %lld bytes (%lld complex points) the "
                     "fit reads : the missing points are taken as 0",
                     name.c_str(), bytes, points_in(bytes).c_str(), want, n_read);
    else
      report_warning(st, "data file %s holds fewer than the %lld complex points the fit reads : the missing "
                     "points are taken as 0", name.c_str(), n_read);
    return;
  }
  if (bytes <= want) return;
  report_warning(st,
                 "data file %s holds %lld bytes (%s), more than the %lld bytes (%lld complex points) the fit "
                 "reads : the rest of the file is not used",
                 name.c_str(), bytes, points_in(bytes).c_str(), want, n_read);
  // Twice the size may be 64-bit floats, unless the sidecar says the file
  // holds that many points.
  const bool sidecar_size = st.sidecar_points > 0 && 8LL * st.sidecar_points == bytes;
  if (bytes == 2 * want && !sidecar_size)
    report_warning(st, "the file holds 16 bytes a point: is it 64-bit floats?");
}

void reject_non_finite(const std::string& name, const std::vector<float>& buf, long long n_read) {
  const long long bad = first_non_finite(buf, 2 * static_cast<std::size_t>(n_read));
  if (bad < 0) return;
  const long long point = bad / 2;
  const double re = buf[static_cast<std::size_t>(2 * point)];
  const double im = buf[static_cast<std::size_t>(2 * point + 1)];
  std::string line = "\tdata file " + name;
  char rest[200];
  std::snprintf(rest, sizeof rest,
                " holds a NaN or an infinity at point %lld (counted from 0) : real part %g, imaginary part %g\n",
                point, re, im);
  reject_data(line + rest);
}

// A spectrum of zeros only (an empty or blank file, a file far shorter than
// the points read) holds nothing to fit: every area would come out 0 with
// a meaningless bound.
void reject_all_zero(const std::string& name, const std::vector<float>& buf, int points) {
  const std::size_t n = 2 * static_cast<std::size_t>(std::max(points, 0));
  for (std::size_t k = 0; k < n && k < buf.size(); ++k)
    if (buf[k] != 0.0f) return;
  char rest[160];
  std::snprintf(rest, sizeof rest, " holds only zeros in the %d complex points the fit reads : there is no signal\n",
                points);
  reject_data("\tdata file " + name + rest);
}

}  // namespace

void InputSpectrumToFit(FitState& st) {
  const long long span = static_cast<long long>(st.noise_stop) - st.noise_strt;
  st.ap_noise = static_cast<int>(std::clamp<long long>(span, INT_MIN, INT_MAX));
  const long long n_read =
      std::min(std::max<long long>(st.noise_stop > st.ap ? st.noise_stop : st.ap, 0),
               std::max<long long>(st.ap, max_points_read));
  if (st.verbose > 0) {
    console_printf("number of complex data  points             : ");
    console_printf("%d\n", st.ap);
    console_printf("number of complex noise points             : ");
    console_printf("%d\n", st.ap_noise);
  }
  const std::string name = st.path + st.sdffnm;
  std::vector<float> buf;
  try {
    buf.assign(2 * static_cast<std::size_t>(n_read), 0.0f);
  } catch (const std::bad_alloc&) {
    console_printf(" Memory requested to store ge_array[] in ");
    console_printf("InputSpectrumToFit is not available\n");
    return;
  }
  reject_empty_file(name, n_read);
  const bool short_read = readge_(name, buf, static_cast<int>(2 * n_read)) != 0;
  report_file_length(st, name, n_read, short_read);
  reject_non_finite(name, buf, n_read);
  reject_all_zero(name, buf, st.ap);
  const std::size_t n = static_cast<std::size_t>(std::max(st.ap, 0));
  for (auto* v : {&st.xre, &st.xim, &st.shifted_xre, &st.shifted_xim})
    if (v->size() < n) v->assign(n, 0.0);
  floats_to_split(st.ap, buf, st.xre.data(), st.xim.data());
  noise_statistics(st, buf, n_read);
  check_noise_region(st);
  if (st.verbose > 0) {
    console_printf("standard deviation absorption              : ");
    console_printf("%g\n", st.sigma);
    console_printf("standard deviation dispersion              : ");
    console_printf("%g\n", st.sigma_im);
  }
  Copy_Vector(st.ap, st.xre.data(), st.shifted_xre.data());
  Copy_Vector(st.ap, st.xim.data(), st.shifted_xim.data());
  if (st.ignore > 0) update_spectrum(st.ap, st.ignore, st.xre.data(), st.xim.data(), st.lookup.data());
}

void update_spectrum(int ap, int ignore, double* re, double* im, const double* lookup) {
  if (ap < 1) return;
  std::vector<double> buf;
  try {
    buf.assign(2 * static_cast<std::size_t>(ap), 0.0);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (int k = 0; k < ap; ++k) {
    buf[2 * k] = re[k];
    buf[2 * k + 1] = im[k];
  }
  four2(buf.data(), lookup, ap, 1);
  // Reverse, then rotate by one point towards higher indices: the inverse
  // transform, time point t = old point (-t) mod ap.
  for (int k = 0; k < ap; ++k) {
    re[ap - 1 - k] = buf[2 * k];
    im[ap - 1 - k] = buf[2 * k + 1];
  }
  int shift = -1;
  Rotate_Vector(ap, shift, re);
  shift = -1;
  Rotate_Vector(ap, shift, im);
  const int I = std::min(ignore, ap);
  for (int t = 0; t < I; ++t) {
    re[t] = 0.0;
    im[t] = 0.0;
  }
  for (int k = 0; k < ap; ++k) {
    buf[2 * k] = re[k];
    buf[2 * k + 1] = im[k];
  }
  four2(buf.data(), lookup, ap, 0);
  for (int k = 0; k < ap; ++k) {
    re[k] = buf[2 * k];
    im[k] = buf[2 * k + 1];
  }
}
