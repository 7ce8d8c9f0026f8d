/*
 * Draws a fitted spectrum as SVG text, appended piece by piece to one string. plot_svg first
 * settles the range of points, the value ranges and the layout, then emits the elements from back
 * to front, since SVG paints later elements over earlier ones. A Frame carries the mapping from
 * point and value to drawing coordinates, and bands, curves and axes all go through it, so panels
 * that share a Frame's x fields line up. Helpers that format numbers and escape text are defined
 * here as well.
 */
#include "results/plot_svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "results/peak_labels.h"

namespace {

constexpr double width = 1000;
constexpr double left = 78, right = 22;
constexpr double plot_w = width - left - right;

constexpr const char* palette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2",
                                   "#17becf", "#bcbd22", "#3b5ba5", "#c27c0e", "#5d9e4a", "#a05195",
                                   "#6b4c3b", "#d45087", "#2b9aa8", "#8f8f1f"};
// Lines take their colour by index modulo this count, in the area, the legend and the peak label
// alike; with 16 colours, index 16 repeats the colour of index 0.
constexpr int n_palette = sizeof palette / sizeof palette[0];

// Round tick positions covering [lo, hi], about `want` of them.
std::vector<double> ticks(double lo, double hi, int want) {
  // The step is the smallest of 1, 2, 2.5, 5 or 10 times a power of ten that is not below the raw
  // spacing. For 0 to 237 and want = 10 the raw spacing is 23.7, the power 10 and the step 25,
  // giving 0, 25, ... 225. An empty, reversed or non-finite range gives no ticks.
  std::vector<double> t;
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return t;
  const double raw = (hi - lo) / want;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * mag >= raw) {
      step = m * mag;
      break;
    }
  // Far from 0 (a large ppm reference) the step can fall below the spacing
  // of doubles: v would stop moving, so the count of ticks is bounded too.
  const int most = 4 * std::max(want, 1) + 2;
  // Starts at the first multiple of step not below lo; the small allowance on hi keeps a last tick
  // that rounding has pushed just past it.
  for (double v = std::ceil(lo / step) * step; v <= hi + 1e-9 * step && static_cast<int>(t.size()) < most;) {
    // A sum that should be 0 but is off by rounding is set to 0, so that its label does not read
    // "-0".
    t.push_back(std::fabs(v) < 1e-12 * step ? 0.0 : v);
    const double next = v + step;
    if (!(next > v)) break;
    v = next;
  }
  return t;
}

// Uses the fewest decimals, 6 at most, that write the step exactly, so all labels of an axis have
// the same number: a step of 25 needs none, 2.5 one and 0.25 two.
std::string tick_label(double v, double step) {
  int decimals = 0;
  while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
    ++decimals;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Maps points to x and values to y in one panel.
struct Frame {
  double x0, y0, w, h;      // panel rectangle
  int k_lo, k_hi;           // first and last point shown
  bool reversed;            // high points (high ppm) on the left
  double v_lo, v_hi;        // value range of the panel
  double x(double k) const {
    // A frame of a single point puts it in the middle instead of dividing by 0. Reversed, with x0
    // = 78, w = 900 and points 0 to 100, point 25 lies at 78 + 0.75 * 900 = 753.
    const double f = k_hi > k_lo ? (k - k_lo) / (k_hi - k_lo) : 0.5;
    return reversed ? x0 + (1.0 - f) * w : x0 + f * w;
  }
  // SVG's y grows downwards, so v_hi maps to the top edge y0 and v_lo to y0 + h. Values outside
  // the range land outside the panel; nothing is clipped here.
  double y(double v) const { return v_hi > v_lo ? y0 + h - (v - v_lo) / (v_hi - v_lo) * h : y0 + h / 2; }
};

// Appends v with one decimal ("%.1f"), faster than the printf family for
// the thousands of coordinates of a curve. Coordinates beyond +-1e7 (never
// inside the drawing) are clamped.
void put_coordinate(std::string& d, double v) {
  // A non-finite number would make the path data invalid, so it is drawn at coordinate 0.
  if (!std::isfinite(v)) v = 0;
  v = std::clamp(v, -1e7, 1e7);
  // Works in whole tenths: -12.34 becomes -123, written as "-", "12", "." and "3". The sign is
  // written apart because -0.3 has the whole part 0, which would lose it.
  long long t = std::llround(v * 10.0);
  if (t < 0) {
    d += '-';
    t = -t;
  }
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, t / 10);
  *res.ptr++ = '.';
  *res.ptr++ = static_cast<char>('0' + t % 10);
  d.append(buf, res.ptr);
}

// Path data of v over the frame's points; more points than pixels are
// reduced to the minimum and maximum of each pixel column.
std::string curve_path(const Frame& f, const std::vector<double>& v) {
  std::string d;
  // A vector that does not reach k_hi gives an empty path, which the callers take as nothing to
  // draw; this also keeps the indexing below in bounds.
  if (v.empty() || f.k_hi < f.k_lo || static_cast<int>(v.size()) <= f.k_hi) return d;
  d.reserve(16 * 2 * static_cast<std::size_t>(f.w));
  const int n = f.k_hi - f.k_lo + 1;
  bool first = true;
  auto point = [&](double k, double val) {
    d += first ? 'M' : 'L';
    put_coordinate(d, f.x(k));
    d += ' ';
    put_coordinate(d, f.y(val));
    first = false;
  };
  if (n <= 2 * static_cast<int>(f.w)) {
    for (int k = f.k_lo; k <= f.k_hi; ++k) point(k, v[k]);
  } else {
    const int cols = static_cast<int>(f.w);
    for (int c = 0; c < cols; ++c) {
      // Column c covers points a to b, and the next column starts at b + 1, so no point is skipped
      // or used twice. With 2000 points and 900 columns, column 0 takes points 0 and 1, column 1
      // points 2 and 3. The product is formed in long long so that it cannot overflow int.
      const int a = f.k_lo + static_cast<int>(static_cast<long long>(n) * c / cols);
      const int b = f.k_lo + static_cast<int>(static_cast<long long>(n) * (c + 1) / cols) - 1;
      int kmin = a, kmax = a;
      for (int k = a; k <= b; ++k) {
        if (v[k] < v[kmin]) kmin = k;
        if (v[k] > v[kmax]) kmax = k;
      }
      // The two extremes are drawn in point order, so the path never runs backwards; narrow peaks
      // keep their full height, which plain subsampling could miss.
      point(std::min(kmin, kmax), v[std::min(kmin, kmax)]);
      point(std::max(kmin, kmax), v[std::max(kmin, kmax)]);
    }
  }
  return d;
}

// A curve of v as one stroked path.
void curve(std::string& out, const Frame& f, const std::vector<double>& v, const char* colour, double stroke,
           const char* cls) {
  const std::string d = curve_path(f, v);
  if (d.empty()) return;
  append_format(out, "<path class=\"%s\" d=\"", cls);
  out += d;
  append_format(out, "\" fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\" stroke-linejoin=\"round\"/>\n", colour, stroke);
}

// The curve of v closed along the zero line, filled with a tint of
// `colour` and edged by the colour itself.
void area(std::string& out, const Frame& f, const std::vector<double>& v, const char* colour) {
  // The path ends near the right end of the point range, so it is closed by going to the zero line
  // at k_hi, along it to k_lo and back to the start.
  const std::string d = curve_path(f, v);
  if (d.empty()) return;
  out += "<path class=\"line\" d=\"";
  out += d;
  append_format(out,
                "L%.1f %.1fL%.1f %.1fZ\" fill=\"%s\" fill-opacity=\"0.28\" stroke=\"%s\" stroke-width=\"0.9\" "
                "stroke-linejoin=\"round\"/>\n",
                f.x(f.k_hi), f.y(0), f.x(f.k_lo), f.y(0), colour, colour);
}

// Only widens mn and mx, so the caller must set them first and can gather several spectra into one
// range. lo must not be negative; points past the end of v are skipped, and a NaN value changes
// nothing.
void range_of(const std::vector<double>& v, int lo, int hi, double& mn, double& mx) {
  for (int k = lo; k <= hi && k < static_cast<int>(v.size()); ++k) {
    mn = std::min(mn, v[k]);
    mx = std::max(mx, v[k]);
  }
}

// Shaded bands of point intervals over the frame's full height.
void bands(std::string& out, const Frame& f, const std::vector<std::pair<int, int>>& iv, const char* colour,
           const char* cls) {
  for (auto [a, b] : iv) {
    const int lo = std::max(a, f.k_lo), hi = std::min(b, f.k_hi);
    if (lo > hi) continue;
    // A band reaches half a point beyond its ends, so a single point still gets a visible width of
    // one point; at the frame's edges it is cut off. In a reversed frame xa is the larger one,
    // hence the min and fabs below.
    const double xa = f.x(lo - 0.5 < f.k_lo ? f.k_lo : lo - 0.5), xb = f.x(hi + 0.5 > f.k_hi ? f.k_hi : hi + 0.5);
    append_format(out, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n", cls,
        std::min(xa, xb), f.y0, std::fabs(xb - xa), f.h, colour);
  }
}

// Axis of the frame: Hz (and ppm) ticks below (or above) the panel.
void axis(std::string& out, const ReportData& r, const Frame& f, bool ppm, bool below, bool labels) {
  const double ya = below ? f.y0 + f.h : f.y0;
  double lo = f.k_lo * r.hz_per_point, hi = f.k_hi * r.hz_per_point;
  if (ppm) {
    lo = ppm_of(r, lo);
    hi = ppm_of(r, hi);
    // ticks needs an ascending range, and ppm may fall while Hz rises. The direction on the page
    // comes from the frame, not from this order.
    if (lo > hi) std::swap(lo, hi);
  }
  const std::vector<double> t = ticks(lo, hi, 10);
  const double step = t.size() > 1 ? t[1] - t[0] : 1.0;
  for (double v : t) {
    // Goes back from the tick's value to Hz and then to a fractional point, so that Hz and ppm
    // ticks are placed by the same Frame::x as the curves.
    const double hz = ppm ? (v - r.ppm_at_zero_hz) / r.ppm_per_hz : v;
    const double k = r.hz_per_point != 0 ? hz / r.hz_per_point : 0;
    const double x = f.x(k);
    append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#666\"/>\n", x, ya, x,
        below ? ya + 5 : ya - 5);
    if (labels)
      append_format(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", x, below ? ya + 18 : ya - 8,
          tick_label(v, step).c_str());
  }
}

}  // namespace

// Formats into a stack buffer and falls back to a heap string when the text needs 1024 bytes or
// more. The arguments must match fmt as for printf; long path data is appended directly by the
// callers instead.
void append_format(std::string& out, const char* fmt, ...) {
  char buf[1024];
  std::va_list a;
  va_start(a, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, a);
  va_end(a);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  // The first vsnprintf has used up the argument list, so it must be started again before the
  // second pass.
  va_start(a, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, a);
  va_end(a);
  // Drops the terminating NUL that vsnprintf needed room for.
  big.pop_back();
  out += big;
}

// Turns the result of plot_svg without standalone into the text it gives with standalone, so the
// plot need not be drawn twice.
std::string svg_document(const std::string& svg) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + svg;
}

// digits counts significant digits, not decimals: 1234.5 with 3 gives "1.23e+03". The dash for a
// non-finite value is an HTML entity, so the result must not pass through xml_escape.
std::string html_number(double v, int digits) {
  if (!std::isfinite(v)) return "&ndash;";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// Serves both text and quoted attributes. Text that is already escaped gets escaped again ("&lt;"
// becomes "&amp;lt;"), so apply it once; UTF-8 bytes pass unchanged.
std::string xml_escape(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&#39;"; break;
      default: o += c;
    }
  }
  return o;
}

std::string plot_svg(const ReportData& r, const std::string& title, bool standalone) {
  const int N = r.points;
  // Curves are drawn only when data and fit both hold exactly N points; otherwise the axes and
  // legend still appear, around a message.
  const bool have = N > 1 && static_cast<int>(r.data.size()) == N && static_cast<int>(r.fit.size()) == N;
  const bool ppm = r.ppm_known;
  const int n_lines = static_cast<int>(r.line_spectra.size());

  // Shown range: the fitted intervals with a margin, else the whole spectrum.
  int k_lo = 0, k_hi = std::max(N - 1, 1);
  if (!r.fitted_intervals.empty()) {
    // Takes the intervals to be in ascending order, as only the first start and the last end are
    // read. An interval from 100 to 600 gets a margin of 500 / 25 = 20 points and shows 80 to 620.
    const int a = r.fitted_intervals.front().first, b = r.fitted_intervals.back().second;
    const int margin = std::max(2, (b - a) / 25);
    k_lo = std::max(0, a - margin);
    k_hi = std::min(N - 1, b + margin);
    if (k_hi <= k_lo) k_hi = k_lo + 1;
  }

  // Starting at 0 keeps the zero line inside both value ranges, which the filled areas and the
  // dashed residual line rely on.
  double mn = 0, mx = 0, rmn = 0, rmx = 0;
  if (have) {
    range_of(r.data, k_lo, k_hi, mn, mx);
    range_of(r.fit, k_lo, k_hi, mn, mx);
    for (const auto& s : r.line_spectra) range_of(s, k_lo, k_hi, mn, mx);
    range_of(r.residual, k_lo, k_hi, rmn, rmx);
  }
  // A flat spectrum would otherwise give a height of 0 and a division by 0 in scale.
  if (!(mx > mn)) mx = mn + 1;
  const double pad = 0.04 * (mx - mn);
  mn -= pad;
  mx += pad;

  // Vertical layout.
  const double title_h = 30;
  const double top_axis = ppm ? 40 : 10;
  const double spec_h = 340;
  const double scale = spec_h / (mx - mn);
  // The residual is drawn at the spectrum's scale while it fits. At 3.4 units of height per value,
  // a span of 10 needs 34 + 12 = 46; a span of 50 would need 182, so the band is held at 140 and
  // its scale becomes 128 / 50 = 2.56. The tiny lower bound avoids a division by 0 for a residual
  // of 0.
  double res_span = std::max(rmx - rmn, 1e-300);
  double res_h = res_span * scale + 12;
  double res_scale = scale;
  if (res_h > 140) {  // a residual far larger than the lines gets its own scale
    res_h = 140;
    res_scale = (res_h - 12) / res_span;
  }
  res_h = std::max(res_h, 36.0);
  const double y_plot = title_h + top_axis;
  const double plot_h = spec_h + res_h;
  const double y_axis_label = y_plot + plot_h + 36;

  // Legend: data, fit, residual, then one entry per line; columns as wide
  // as the longest entry, so that no name is cut.
  std::vector<std::pair<std::string, const char*>> legend = {
      {"data (real part)", plot_colour::data}, {"fit", plot_colour::fit}, {"residual", plot_colour::residual}};
  const bool with_baseline = have && static_cast<int>(r.baseline.size()) == N;
  if (with_baseline) legend.emplace_back("baseline", plot_colour::baseline);
  for (int i = 0; i < n_lines && i < static_cast<int>(r.lines.size()); ++i)
    legend.emplace_back(std::to_string(r.lines[i].number) + " " + r.lines[i].name, palette[i % n_palette]);
  std::size_t longest = 0;
  for (const auto& e : legend) longest = std::max(longest, e.first.size());
  // Estimates 7.2 per character plus 30 for the colour stroke and gaps. A longest name of 25
  // characters gives 210 wide columns, of which 4 fit in 900; 10 entries then take 3 rows. The
  // limit of plot_w leaves at least one column.
  const double col_w = std::min(plot_w, std::max(150.0, 30.0 + 7.2 * static_cast<double>(longest)));
  const int cols = std::max(1, static_cast<int>(plot_w / col_w));
  const int rows = (static_cast<int>(legend.size()) + cols - 1) / cols;
  const double y_legend = y_axis_label + 16;
  const double legend_h = rows * 18.0;
  const double y_over = y_legend + legend_h + 22;
  const double over_h = 70;
  const double height = y_over + over_h + 44;

  std::string out;
  out.reserve(200000);
  if (standalone) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  append_format(out,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"spectrum-plot\" viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" "
      "height=\"%.0f\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\" fill=\"#222\">\n",
      width, height, width, height);
  append_format(out, "<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", width, height);
  append_format(out, "<text x=\"%.1f\" y=\"20\" font-size=\"15\" font-weight=\"bold\">%s</text>\n", left,
      xml_escape(title).c_str());

  Frame f{left, y_plot, plot_w, spec_h, k_lo, k_hi, ppm, mn, mx};
  // Plot area, bands, then curves.
  append_format(out, "<rect id=\"plot-area\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n", left,
      y_plot, plot_w, plot_h, plot_colour::background);
  // Same x mapping as f but as tall as spectrum and residual together, so the bands and axes span
  // both panels.
  Frame whole = f;
  whole.h = plot_h;
  bands(out, whole, r.fitted_intervals, plot_colour::fitted, "fitted-interval");
  if (r.noise_last >= r.noise_first) {
    // The region counts as absent when its last point lies before its first. The caption is
    // centred on the visible part only, and left out when none is visible.
    bands(out, whole, {{r.noise_first, r.noise_last}}, plot_colour::noise, "noise-region");
    const int a = std::max(r.noise_first, k_lo), b = std::min(r.noise_last, k_hi);
    if (a <= b)
      append_format(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#8a5a00\">noise</text>\n",
          (f.x(a) + f.x(b)) / 2, y_plot + 14);
  }
  if (have) {
    // Each line as a tinted area over the zero line, under data and fit.
    for (int i = 0; i < n_lines; ++i) area(out, f, r.line_spectra[i], palette[i % n_palette]);
    curve(out, f, r.data, plot_colour::data, 1.2, "data");
    curve(out, f, r.fit, plot_colour::fit, 1.5, "fit");
    if (with_baseline) curve(out, f, r.baseline, plot_colour::baseline, 1.5, "baseline");
    // Residual band: its zero line below the spectrum.
    Frame rf = f;
    rf.y0 = y_plot + spec_h;
    rf.h = res_h;
    // The 12 extra units of res_h are split into 6 above and 6 below the residual. In value terms
    // that is 6 / res_scale, which makes the panel's scale equal res_scale unless the height was
    // raised to its minimum of 36.
    rf.v_lo = rmn - 6 / res_scale;
    rf.v_hi = rmx + 6 / res_scale;
    append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\" stroke-dasharray=\"4 3\"/>\n", left,
        rf.y(0), left + plot_w, rf.y(0));
    curve(out, rf, r.residual, plot_colour::residual, 1.0, "residual");
    // The exact comparison is enough: res_scale is a copy of scale unless the height limit
    // replaced it.
    append_format(out, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#555\" stroke=\"#fbfbf6\" stroke-width=\"3\" paint-order=\"stroke\">residual%s</text>\n", left + 6, rf.y0 + 14,
        res_scale != scale ? " (own scale)" : "");
    // Names above the peaks when they can be read: one per multiplet, at
    // its centre, none over another.
    if (n_lines <= 16) {
      LabelFrame lf;
      // The lambdas hold f by reference, so lf must not be used beyond this scope. The labels stay
      // within the spectrum panel and off the residual band.
      lf.x_of = [&](double k) { return f.x(k); };
      lf.y_of = [&](double v) { return f.y(v); };
      lf.k_lo = k_lo;
      lf.k_hi = k_hi;
      lf.y_top = y_plot;
      lf.y_bottom = y_plot + spec_h;
      for (const PeakLabel& L : place_peak_labels(r, lf))
        append_format(out, "<text class=\"peak-label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"11\" fill=\"%s\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\">%s</text>\n",
            L.x, L.y, palette[L.line % n_palette], xml_escape(L.text).c_str());
    }
  } else {
    append_format(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">no spectrum to show</text>\n", left + plot_w / 2,
        y_plot + spec_h / 2);
  }
  append_format(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#666\"/>\n", left,
      y_plot, plot_w, plot_h);

  // Axes: Hz below; ppm above, decreasing to the right.
  Frame af = whole;
  axis(out, r, af, false, true, true);
  append_format(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">frequency [Hz]%s</text>\n", left + plot_w / 2,
      y_axis_label, ppm ? "" : "  (point number \xc3\x97 Hz per point)");
  if (ppm) {
    axis(out, r, af, true, false, true);
    append_format(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">chemical shift [ppm]</text>\n", left + plot_w / 2,
        title_h + 8);
  }
  append_format(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 %.1f %.1f)\">real part [a.u.]</text>\n",
      left - 50, y_plot + spec_h / 2, left - 50, y_plot + spec_h / 2);

  // Legend.
  append_format(out, "<g id=\"legend\">\n");
  for (std::size_t e = 0; e < legend.size(); ++e) {
    // Entries fill row by row: with 4 columns, entry 5 (from 0) stands in column 1 of row 1.
    const double x = left + static_cast<double>(e % cols) * col_w;
    const double y = y_legend + static_cast<double>(e / cols) * 18.0;
    append_format(out, "<g class=\"legend-entry\"><line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"3\"/>"
        "<text x=\"%.1f\" y=\"%.1f\">%s</text></g>\n",
        x, y - 4, x + 20, y - 4, legend[e].second, x + 26, y, xml_escape(legend[e].first).c_str());
  }
  append_format(out, "</g>\n");

  // Overview of the whole spectrum.
  if (have) {
    // The overview has its own value range over all points, since a signal outside the shown range
    // may be taller than those in the plot above.
    double omn = 0, omx = 0;
    range_of(r.data, 0, N - 1, omn, omx);
    range_of(r.fit, 0, N - 1, omn, omx);
    if (!(omx > omn)) omx = omn + 1;
    Frame of{left, y_over, plot_w, over_h, 0, N - 1, ppm, omn, omx};
    append_format(out, "<text x=\"%.1f\" y=\"%.1f\">whole spectrum: fitted intervals shaded blue, noise region orange, "
        "the plot above framed</text>\n", left, y_over - 6);
    append_format(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#ffffff\"/>\n", left, y_over, plot_w, over_h);
    bands(out, of, r.fitted_intervals, plot_colour::fitted, "fitted-interval");
    if (r.noise_last >= r.noise_first) bands(out, of, {{r.noise_first, r.noise_last}}, plot_colour::noise, "noise-region");
    curve(out, of, r.data, "#555555", 0.8, "overview");
    // Marks the range shown above. The edges swap sides when ppm reverses the frame, so the left
    // one is picked with min.
    const double xa = of.x(k_lo), xb = of.x(k_hi);
    append_format(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#d62728\" stroke-dasharray=\"3 2\"/>\n",
        std::min(xa, xb), y_over, std::fabs(xb - xa), over_h);
    append_format(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#666\"/>\n", left, y_over,
        plot_w, over_h);
    // Unlike the main plot, the overview has one axis, in ppm when known and in Hz otherwise.
    axis(out, r, of, ppm, true, true);
    append_format(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", left + plot_w / 2, y_over + over_h + 34,
        ppm ? "chemical shift [ppm]" : "frequency [Hz]");
  }
  out += "</svg>\n";
  return out;
}
