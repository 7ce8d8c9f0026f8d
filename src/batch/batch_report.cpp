/*
 * Builds the report page as one string with its style and SVG drawings inline, and holds the
 * statistics behind it. batch_report_html calls the section helpers in page order, and each
 * appends to the same string: the endings, the fits from worst to best, a strip plot per
 * metabolite or line, then the heat maps. Figures come from BatchFit::quantity, where NaN means
 * there is none, so plotted values are tested for being finite before they become coordinates.
 * Names and messages pass through esc on their way into the markup. robust_spread and is_outlier
 * share outlier_mads with the shaded band, which keeps band and red points in agreement.
 */
#include "batch/batch_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <system_error>

#include "results/plot_svg.h"

namespace batch {
namespace fs = std::filesystem;

namespace {

// Numbers in this page's cells have 5 significant digits unless told.
std::string num(double v, int digits = 5) { return html_number(v, digits); }

std::string esc(const std::string& s) { return xml_escape(s); }

// Holds percent signs, so it must be passed as an argument for %s and not become part of a format
// string.
const char* const style =
    "body{font-family:'DejaVu Sans',Helvetica,Arial,sans-serif;font-size:13px;color:#222;margin:16px auto;"
    "max-width:1040px;padding:0 12px}\n"
    "h1{font-size:20px;margin:0 0 4px}h2{font-size:15px;margin:18px 0 6px;border-bottom:1px solid #ccc}\n"
    "h3{font-size:13px;margin:10px 0 4px}\n"
    ".meta,.note{color:#555}.note{font-size:11px}.warn{color:#8a3b00}\n"
    "table{border-collapse:collapse;margin:4px 0 8px}\n"
    "th,td{border:1px solid #d4d4d4;padding:3px 5px;text-align:left;vertical-align:top}\n"
    "th{background:#f1f1f1}td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}\n"
    "td ul{margin:0;padding-left:16px}\n"
    "figure{margin:0 0 10px}figure.strip svg{width:100%;height:auto;display:block}\n"
    ".maps{display:flex;flex-wrap:wrap;gap:10px}\n"
    "figure.heatmap{width:132px;font-size:10px;overflow-wrap:anywhere}\n"
    "figure.heatmap svg{width:120px;height:auto;display:block;border:1px solid #999}\n"
    "@page{size:A4;margin:12mm}\n"
    "@media print{body{margin:0;max-width:none;padding:0;font-size:9pt}figure{break-inside:avoid;"
    "page-break-inside:avoid}tr{break-inside:avoid;page-break-inside:avoid}thead{display:table-header-group}}\n";

// A path as a relative URL: the bytes outside the unreserved set and '/'
// percent-encoded.
std::string href_of(const fs::path& target, const fs::path& folder) {
  // The link is relative to the folder, so it still works after the folder is moved with its fits.
  // When no relative path can be formed, as between an absolute and a relative path, the target is
  // used as it is.
  const fs::path rel = target.lexically_normal().lexically_relative(folder.lexically_normal());
  const std::string s = (rel.empty() ? target : rel).generic_string();
  std::string out;
  // The byte has to be unsigned: 0xC3 then prints as %C3, whereas a negative char would be widened
  // to int and print as %FFFFFFC3.
  for (unsigned char c : s) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) out += static_cast<char>(c);
    else append_format(out, "%%%02X", c);
  }
  return out;
}

// The error_code overload makes a path that cannot be examined count as no file, where the other
// overload would throw.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

// The fit's own report page, else its summary, else its log.
fs::path page_of(const BatchFit& f) {
  if (!f.summary_file.empty()) {
    fs::path html = f.summary_file;
    html.replace_extension(".html");
    if (is_file(html)) return html;
    if (is_file(f.summary_file)) return f.summary_file;
  }
  // An empty path tells fit_row to print the name without a link.
  return is_file(f.log) ? f.log : fs::path();
}

void endings_table(std::string& out, const std::vector<BatchFit>& fits) {
  std::map<std::string, std::size_t> count;
  for (const BatchFit& f : fits) ++count[f.status];
  out += "<h2>Endings</h2>\n<table id=\"endings\"><thead><tr><th>ending</th><th>code</th><th>fits</th></tr></thead>"
         "<tbody>\n";
  auto row = [&](const std::string& status, int code, std::size_t n) {
    append_format(out, "<tr><td>%s</td><td class=\"n\">%d</td><td class=\"n\">%zu</td></tr>\n", esc(status).c_str(),
                  code, n);
  };
  // Known endings appear in the order of ending_codes, and those it does not list follow in
  // alphabetical order, the order of the map. Each fit is counted in one row, so the rows add up
  // to the total in the footer.
  for (const EndingCode& e : ending_codes)
    if (count.count(e.status)) row(e.status, e.code, count[e.status]);
  for (const auto& [status, n] : count)
    if (ending_code(status) == ending_code_other) row(status, ending_code_other, n);
  append_format(out, "</tbody><tfoot><tr><th>all</th><th></th><td class=\"n\">%zu</td></tr></tfoot></table>\n",
                fits.size());
}

// Appends one table row; rank is the place in the sorted table, starting at 1, and not the fit's
// index in the batch.
void fit_row(std::string& out, std::size_t rank, const BatchFit& f, const fs::path& folder) {
  const fs::path page = page_of(f);
  const std::string name = page.empty() ? esc(f.name)
                                        : "<a href=\"" + href_of(page, folder) + "\">" + esc(f.name) + "</a>";
  const double q = f.quantity("fit_quality");
  char value[64] = "";
  // The attribute carries the unrounded number, as 17 significant digits restore a double exactly,
  // while the cell shows five. It is left out when there is no finite fit quality.
  if (std::isfinite(q)) std::snprintf(value, sizeof value, " data-value=\"%.17g\"", q);
  append_format(out, "<tr><td class=\"n\">%zu</td><td>%s</td><td>%s</td><td class=\"n q\"%s>%s</td>", rank,
                name.c_str(), esc(f.status).c_str(), value, num(q).c_str());
  append_format(out, "<td class=\"n\">%s</td><td class=\"n\">%s</td>", num(f.quantity("snr"), 4).c_str(),
                num(f.quantity("linewidth_fwhm_hz"), 4).c_str());
  out += "<td>";
  // The reason is shown only for a fit without figures; warnings are listed for any ending.
  if (!is_fitted(f.status) && !f.reason.empty()) append_format(out, "%s", esc(f.reason).c_str());
  if (!f.warnings.empty()) {
    out += "<ul class=\"warn\">";
    for (const std::string& w : f.warnings) append_format(out, "<li>%s</li>", esc(w).c_str());
    out += "</ul>";
  }
  out += "</td></tr>\n";
}

void fits_table(std::string& out, const std::vector<BatchFit>& fits, const fs::path& folder) {
  out += "<h2>Fits by fit quality</h2>\n"
         "<p class=\"note\">Worst first: the fits that ended without a fit, then the fit quality number from the "
         "largest down (near 1 when the residual is noise). Each name opens the fit's own report.</p>\n"
         "<table id=\"fit-table\"><thead><tr><th>#</th><th>fit</th><th>ending</th><th>fit quality</th>"
         "<th>SNR</th><th>linewidth [Hz]</th><th>reason, warnings</th></tr></thead><tbody>\n";
  std::size_t rank = 0;
  for (std::size_t i : fits_by_quality(fits)) fit_row(out, ++rank, fits[i], folder);
  out += "</tbody></table>\n";
}

// A series of the strip plots: a quantity and its error bar (half-length)
// across the fitted fits.
struct Series {
  // value and bound are names of quantities to look up in each fit, not numbers.
  std::string title, value, bound;
  double bound_factor = 1;  // the bar is bound_factor x the bound quantity
};

// Picks what to plot for the whole batch at once: if even one fit has metabolites, concentrations
// are plotted and line areas are not. The names are the union over the fits, in the order they
// first appear.
std::vector<Series> strip_series(const std::vector<BatchFit>& fits) {
  std::vector<std::string> names;
  bool metabolites = false;
  for (const BatchFit& f : fits) metabolites = metabolites || !f.metabolites.empty();
  for (const BatchFit& f : fits)
    for (const std::string& n : metabolites ? f.metabolites : f.line_labels)
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  std::vector<Series> out;
  for (const std::string& n : names) {
    // The factor 2 turns a standard deviation into a two-sigma bar, to match the bounds of the
    // areas: a deviation of 0.4 mM draws a bar of 0.8 mM to each side.
    if (metabolites) out.push_back({n + " [mM]", n + "_mM", n + "_mM_sd", 2.0});
    else out.push_back({n + " area", n + "_area", n + "_area_bound", 1.0});
  }
  return out;
}

// fit points into the caller's vector, which must not change while the points are in use.
struct Point {
  const BatchFit* fit;
  double value, bar;
};

void strip_plot(std::string& out, const Series& s, const std::vector<BatchFit>& fits) {
  std::vector<Point> pts;
  for (const BatchFit& f : fits) {
    const double v = f.quantity(s.value);
    if (!is_fitted(f.status) || !std::isfinite(v)) continue;
    // A missing bound makes b NaN, which becomes a bar of 0, and the point is then drawn without a
    // bar.
    const double b = s.bound_factor * f.quantity(s.bound);
    pts.push_back({&f, v, std::isfinite(b) ? std::fabs(b) : 0.0});
  }
  std::vector<double> values;
  for (const Point& p : pts) values.push_back(p.value);
  const Spread sp = robust_spread(values);
  // The range starts as the shaded band and is widened to the end of each bar, so the band and the
  // points all fit inside the frame.
  double lo = sp.median - outlier_mads * sp.mad, hi = sp.median + outlier_mads * sp.mad;
  for (const Point& p : pts) {
    lo = std::min(lo, p.value - p.bar);
    hi = std::max(hi, p.value + p.bar);
  }
  // Equal values without bars leave no range, and y() would divide by zero. For a median of 10 the
  // range opens by 1 to each side, to 9 and 11; the 1.0 keeps it open when the median is 0.
  if (!(hi > lo)) {
    const double d = std::max(1.0, std::fabs(sp.median)) * 0.1;
    lo -= d;
    hi += d;
  }
  const double pad = 0.05 * (hi - lo);
  lo -= pad;
  hi += pad;
  constexpr double W = 960, H = 180, L = 72, R = 10, T = 10, B = 26;
  // SVG's y axis points down, so hi maps to the top edge at 10 and lo to the bottom edge at 154.
  auto y = [&](double v) { return T + (H - T - B) * (hi - v) / (hi - lo); };
  const double step = pts.empty() ? 0 : (W - L - R) / static_cast<double>(pts.size());
  append_format(out, "<figure class=\"strip\" id=\"strip-%s\"><h3>%s</h3>\n", esc(quantity_file_name(s.value)).c_str(),
                esc(s.title).c_str());
  append_format(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %g %g\" role=\"img\">\n", W, H);
  append_format(out, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"#fbfbf6\" stroke=\"#999\"/>\n", L, T,
                W - L - R, H - T - B);
  // The height is the lower edge minus the upper one, in this order because y() grows as the value
  // falls; the reverse would be negative.
  append_format(out, "<rect class=\"band\" x=\"%g\" y=\"%.2f\" width=\"%g\" height=\"%.2f\" fill=\"#e2ebf6\"/>\n", L,
                y(sp.median + outlier_mads * sp.mad), W - L - R,
                y(sp.median - outlier_mads * sp.mad) - y(sp.median + outlier_mads * sp.mad));
  append_format(out, "<line class=\"median\" x1=\"%g\" x2=\"%g\" y1=\"%.2f\" y2=\"%.2f\" stroke=\"#4d4d4d\" "
                "stroke-dasharray=\"4 3\"/>\n", L, W - R, y(sp.median), y(sp.median));
  // The outer labels give the range before padding, so they sit a little inside the frame.
  for (double v : {hi - pad, sp.median, lo + pad})
    append_format(out, "<text x=\"%g\" y=\"%.2f\" font-size=\"11\" text-anchor=\"end\">%s</text>\n", L - 4, y(v) + 4,
                  num(v, 4).c_str());
  append_format(out, "<text x=\"%g\" y=\"%g\" font-size=\"11\" text-anchor=\"middle\">fits in batch order (%zu)</text>\n",
                L + (W - L - R) / 2, H - 8, pts.size());
  std::string outliers;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point& p = pts[i];
    const bool o = is_outlier(p.value, sp);
    // Each point stands in the middle of its slot. With two points a slot is 878 / 2 = 439 wide,
    // and the first lies at 72 + 219.5 = 291.5.
    const double x = L + (static_cast<double>(i) + 0.5) * step;
    append_format(out, "<g class=\"%s\"><title>%s: %s &plusmn; %s</title>", o ? "outlier" : "point",
                  esc(p.fit->name).c_str(), num(p.value, 6).c_str(), num(p.bar, 3).c_str());
    if (p.bar > 0)
      append_format(out, "<line x1=\"%.2f\" x2=\"%.2f\" y1=\"%.2f\" y2=\"%.2f\" stroke=\"#6b6b6b\"/>", x, x,
                    y(p.value + p.bar), y(p.value - p.bar));
    append_format(out, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%s\" fill=\"%s\"/></g>\n", x, y(p.value), o ? "4" : "2.5",
                  o ? "#d62728" : "#1f4e8c");
    if (o) outliers += (outliers.empty() ? "" : ", ") + esc(p.fit->name);
  }
  out += "</svg>\n";
  // The "3 MAD" of the caption is plain text and has to be changed together with outlier_mads.
  append_format(out, "<figcaption class=\"note\">median %s, MAD %s (scaled); shaded: median &plusmn; 3 MAD; bars: "
                "&plusmn; %s. Outliers (red): %s.</figcaption></figure>\n",
                num(sp.median).c_str(), num(sp.mad).c_str(),
                s.bound_factor == 1 ? "the bound (two sigma)" : "two standard deviations",
                outliers.empty() ? "none" : outliers.c_str());
}

// Colour of t in [0, 1] on a dark-blue to yellow ramp.
std::string ramp(double t) {
  // Interpolates linearly between five colours spaced evenly over the range. For t = 0.5 the
  // scaled value is 2, so k = 2 and u = 0, and the result is the third colour, #21918c.
  static const double stops[5][3] = {{68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
  t = std::clamp(t, 0.0, 1.0) * 4;
  // The limit of 3 keeps stops[k + 1] inside the table: t = 1 gives k = 3 and u = 1, which is the
  // last colour.
  const int k = std::min(3, static_cast<int>(t));
  const double u = t - k;
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(std::lround(stops[k][0] + u * (stops[k + 1][0] - stops[k][0]))),
                static_cast<int>(std::lround(stops[k][1] + u * (stops[k + 1][1] - stops[k][1]))),
                static_cast<int>(std::lround(stops[k][2] + u * (stops[k + 1][2] - stops[k][2]))));
  return buf;
}

// Draws the central slice with one unit square per voxel, coloured between the smallest and
// largest finite value of that slice. Colours are therefore not comparable between maps.
void heat_map(std::string& out, const EntryMaps& e, const QuantityMap& m) {
  const std::int64_t nx = e.grid.size[0], ny = e.grid.size[1];
  const std::vector<float> slice = central_slice(e, m);
  double lo = INFINITY, hi = -INFINITY;
  for (float v : slice)
    if (std::isfinite(v)) {
      lo = std::min(lo, static_cast<double>(v));
      hi = std::max(hi, static_cast<double>(v));
    }
  append_format(out, "<figure class=\"heatmap\" id=\"map-%s-%s\">", esc(quantity_file_name(e.name)).c_str(),
                esc(quantity_file_name(m.name)).c_str());
  append_format(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %lld %lld\" shape-rendering=\"crispEdges\">"
                "<rect width=\"%lld\" height=\"%lld\" fill=\"#d9d9d9\"/>",
                static_cast<long long>(nx), static_cast<long long>(ny), static_cast<long long>(nx),
                static_cast<long long>(ny));
  for (std::int64_t yy = 0; yy < ny; ++yy)
    for (std::int64_t xx = 0; xx < nx; ++xx) {
      const float v = slice[static_cast<std::size_t>(xx + nx * yy)];
      // A voxel without a number is not drawn, and the grey background rectangle shows through.
      if (!std::isfinite(v)) continue;
      // A slice with a single value has no range to divide by and gets the middle colour.
      const double t = hi > lo ? (v - lo) / (hi - lo) : 0.5;
      // The row is flipped so that y points up: with ny = 16, row 0 is drawn at 15, the bottom.
      append_format(out, "<rect x=\"%lld\" y=\"%lld\" width=\"1\" height=\"1\" fill=\"%s\"/>", static_cast<long long>(xx),
                    static_cast<long long>(ny - 1 - yy), ramp(t).c_str());
    }
  out += "</svg>";
  // The link has to follow the folder and file names under which the maps are written.
  append_format(out, "<figcaption><a href=\"maps/%s/%s.nii.gz\">%s</a><br>%s &ndash; %s</figcaption></figure>\n",
                esc(quantity_file_name(e.name)).c_str(), esc(quantity_file_name(m.name)).c_str(), esc(m.name).c_str(),
                num(lo, 4).c_str(), num(hi, 4).c_str());
}

// The slice number in the text counts from 0, so 8 slices give z = 4; it must stay in step with
// the slice that central_slice picks.
void entry_maps(std::string& out, const EntryMaps& e) {
  append_format(out, "<h2>Maps of %s</h2>\n", esc(e.name).c_str());
  append_format(out, "<p class=\"note\">%lld &times; %lld &times; %lld voxels of %s; slice z = %lld, volume 1 of %lld; "
                "x to the right, y up; grey: no fit. The images are in maps/%s/.</p>\n<div class=\"maps\">\n",
                static_cast<long long>(e.grid.size[0]), static_cast<long long>(e.grid.size[1]),
                static_cast<long long>(e.grid.size[2]), esc(e.source.filename().string()).c_str(),
                static_cast<long long>(e.grid.size[2] / 2), static_cast<long long>(e.grid.volumes()),
                esc(quantity_file_name(e.name)).c_str());
  for (const QuantityMap& m : e.maps) heat_map(out, e, m);
  out += "</div>\n";
}

}  // namespace

// Works on its own copy, since median() sorts it and the deviations then overwrite it. For 1, 2,
// 3, 4, 100 the median is 3, the deviations are 2, 1, 0, 1, 97 and their median is 1, so the one
// extreme value hardly matters. Values must not be NaN, which would break the sort; strip_plot
// filters them out.
Spread robust_spread(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  auto median = [](std::vector<double>& x) {
    std::sort(x.begin(), x.end());
    const std::size_t n = x.size();
    return n % 2 ? x[n / 2] : 0.5 * (x[n / 2 - 1] + x[n / 2]);
  };
  s.median = median(v);
  for (double& x : v) x = std::fabs(x - s.median);
  s.mad = mad_scale * median(v);
  return s;
}

// The comparison is strict, so a value on the edge of the band is no outlier. When more than half
// of the values are equal the MAD is 0, and every value that differs from the median counts as
// one.
bool is_outlier(double value, const Spread& s) { return std::fabs(value - s.median) > outlier_mads * s.mad; }

std::vector<std::size_t> fits_by_quality(const std::vector<BatchFit>& fits) {
  std::vector<std::size_t> order(fits.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Fits without figures come first, then those with a finite quality, and last the fitted ones
  // whose quality is missing.
  auto rank = [&](std::size_t i) { return !is_fitted(fits[i].status) ? 0 : std::isfinite(fits[i].quantity("fit_quality")) ? 1 : 2; };
  // Qualities are compared only within group 1, where both are finite; comparing NaN would break
  // the ordering the sort relies on. Ties keep the batch order. Qualities of 1.1, failed, 3.0 and
  // missing give the order 1, 2, 0, 3.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return ra == 1 && fits[a].quantity("fit_quality") > fits[b].quantity("fit_quality");
  });
  return order;
}

// folder serves only to make the links relative; nothing is written here, and the caller saves the
// returned text.
std::string batch_report_html(const std::vector<BatchFit>& fits, const std::vector<EntryMaps>& maps,
                              const fs::path& folder) {
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  append_format(out, "<title>molvane-batch: %zu fits</title>\n<style>\n%s</style>\n</head>\n<body>\n", fits.size(),
                style);
  std::size_t fitted = 0;
  for (const BatchFit& f : fits) fitted += is_fitted(f.status) ? 1 : 0;
  append_format(out, "<h1>Batch of %zu fits</h1>\n<p class=\"meta\">%zu fitted, %zu not; the table is batch.csv, "
                "each fit's files are in its own folder.</p>\n", fits.size(), fitted, fits.size() - fitted);
  endings_table(out, fits);
  fits_table(out, fits, folder);
  const std::vector<Series> series = strip_series(fits);
  if (!series.empty()) {
    out += "<h2>Across the fits</h2>\n";
    for (const Series& s : series) strip_plot(out, s, fits);
  }
  for (const EntryMaps& e : maps) entry_maps(out, e);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace batch
