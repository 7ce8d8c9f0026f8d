/*
 * Builds the report page as one string: the fit state, the report data and the run facts go in,
 * and finished HTML comes out without a file being touched. The table helpers append to the same
 * string, so the order of the calls in report_html_text is the order on the page. Free text such
 * as line names, warnings and stop reasons goes through xml_escape as it is added, while assembled
 * cells, which already hold spans and entities, go in as they are. The look is set in one style
 * block, whose class names and ids the helpers have to match.
 */
#include "results/report_html.h"

#include <cmath>
#include <cstdio>

#include "core/version.h"
#include "results/plot_svg.h"
#include "results/report_quant.h"

namespace {

// Numbers in this page's cells have 6 significant digits unless told.
std::string num(double v, int digits = 6) { return html_number(v, digits); }

const char* mode_name(int m) {
  switch (m) {
    case 0: return "absorption";
    case 1: return "dispersion";
    case 2: return "complex";
    case 3: return "magnitude";
    case 4: return "power";
    default: return "unknown";
  }
}

// The class names here are a contract with the builders below: n for number cells, s for the small
// second line in a cell, unused for grey. In print, table-header-group repeats the column heads on
// each sheet, and the parameter table starts on a new page. Both break-* and the older
// page-break-* properties are given so that browsers knowing just one of them still obey.
const char* const style =
    "body{font-family:'DejaVu Sans',Helvetica,Arial,sans-serif;font-size:13px;color:#222;margin:16px auto;"
    "max-width:1040px;padding:0 12px}\n"
    "h1{font-size:20px;margin:0 0 4px}h2{font-size:15px;margin:18px 0 6px;border-bottom:1px solid #ccc}\n"
    ".meta{color:#555;margin:0 0 10px}\n"
    "figure{margin:0}figure svg{width:100%;height:auto;display:block}\n"
    "table{border-collapse:collapse;width:100%;margin:4px 0 8px}\n"
    "th,td{border:1px solid #d4d4d4;padding:3px 5px;text-align:left;vertical-align:top}\n"
    "th{background:#f1f1f1}td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}\n"
    ".s{color:#666;font-size:11px;display:block}.unused{color:#aaa}\n"
    "table.kv{width:auto}table.kv th{font-weight:normal;background:#f7f7f7}\n"
    ".note{color:#555;font-size:11px}.warn{color:#8a3b00}\n"
    "@page{size:A4;margin:12mm}\n"
    "@media print{body{margin:0;max-width:none;padding:0;font-size:9pt}figure{break-inside:avoid;"
    "page-break-inside:avoid}figure svg{max-height:255mm}h2{break-after:avoid;page-break-after:avoid}"
    "tr{break-inside:avoid;page-break-inside:avoid}thead{display:table-header-group}"
    "#parameters{break-before:page;page-break-before:always}th,td{padding:2px 3px}.s{font-size:7.5pt}}\n";

// The value goes in as HTML, not as plain text: callers pass spans and entities through it and so
// must escape free text themselves.
void kv(std::string& out, const char* key, const std::string& value) {
  append_format(out, "<tr><th>%s</th><td>%s</td></tr>\n", key, value.c_str());
}

void parameter_table(std::string& out, const ReportData& r) {
  out += "<h2 id=\"parameters\">Fitted parameters</h2>\n";
  out += "<table id=\"parameter-table\"><thead><tr><th>#</th><th>name</th><th>type</th>"
         "<th>area</th><th>frequency [Hz]</th><th>Gaussian width</th><th>phase [deg]</th>"
         "<th>Lorentzian width</th></tr></thead><tbody>\n";
  // The heads name five parameters after number, name and type, so L.par has to hold area,
  // frequency, Gaussian width, phase and Lorentzian width in that order; nothing here sorts them.
  for (const ReportLine& L : r.lines) {
    append_format(out, "<tr><td class=\"n\">%d</td><td>%s</td><td>%s</td>", L.number, xml_escape(L.name).c_str(),
        line_type_name(L.type));
    for (const ReportParameter& p : L.par) {
      std::string status;
      if (std::string(p.status) == "fixed") status = "fixed";
      else if (std::string(p.status) == "tied") status = "tied to line " + std::to_string(p.link);
      std::string cell = num(p.value);
      // The ppm value is a second reading of the same frequency, given only when the ppm scale is
      // known.
      if (std::string(p.key) == "frequency" && r.ppm_known) cell += " <span class=\"s\">" + num(ppm_of(r, p.value), 5) + " ppm</span>";
      // Hz and deg are left out because the column heads and the note under the table give them;
      // other units, such as points for a pattern's width, stand beside the value.
      if (std::string(p.unit) != "Hz" && std::string(p.unit) != "deg") cell += " " + std::string(p.unit);
      // A free parameter without a finite bound shows the reason instead of a number. This branch
      // comes first, so such a cell has neither a range nor a remark about ending on a limit.
      if (is_free(p) && !std::isfinite(p.bound_2sigma)) {
        cell += "<span class=\"s\">bound " + xml_escape(p.bound_note.empty() ? "not finite" : p.bound_note) + "</span>";
      } else if (is_free(p)) {
        // The stored bound is two sigma and the page shows one: a bound_2sigma of 0.4 is printed
        // as 0.2.
        cell += "<span class=\"s\">&plusmn; " + num(0.5 * p.bound_2sigma, 3) + " (" +
                num(relative_bound_percent(p), 2) + " %)</span>";
        // Equal limits, for instance 0 and 0, count as no range and print nothing.
        if (p.used && p.min_value < p.max_value)
          cell += "<span class=\"s\">range " + num(p.min_value, 5) + " &hellip; " + num(p.max_value, 5) + "</span>";
        // A parameter held at a limit still passes is_free, so its status is told here. The test
        // names just the lower bound; any other status that gets this far reads as upper.
        if (std::string(p.status) != "free")
          cell += std::string("<span class=\"s\">ended on its ") +
                  (std::string(p.status) == "on_lower_bound" ? "lower" : "upper") + " bound</span>";
      } else {
        // Fixed and tied parameters show their status in place of a bound.
        cell += "<span class=\"s\">" + status + "</span>";
      }
      // A parameter the line type does not use keeps its value in the table and is merely greyed,
      // so the columns stay aligned.
      append_format(out, "<td class=\"n%s\">%s</td>", p.used ? "" : " unused", cell.c_str());
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
  out += "<p class=\"note\">&plusmn; is the 1-sigma Cramer-Rao bound (half of the value in .err), the percentage "
         "the relative bound (100 &times; sigma / |value|); range: the prior-knowledge range, which a random "
         "search keeps to, and a Levenberg-Marquardt step too with ranges 1 or 3 (a parameter held at a limit "
         "says so: it may have traded signal with a neighbouring line). Values are in the units of .mat (frequencies and widths of lines in Hz, full widths at half "
         "height; a pattern's area is a factor and its widths are in points). Grey: not used by the line type.";
  if (!r.bounds_computed) out += " <b>No bounds were computed</b> (clcerr 0 or an empty noise region): every bound is 0.";
  out += "</p>\n";
}

void summary_table(std::string& out, const FitState& st, const ReportData& r, const RunFacts& facts) {
  out += "<h2>Fit summary</h2>\n<table class=\"kv\" id=\"summary-table\">\n";
  kv(out, "fit quality number", num(r.quality));
  kv(out, "chi-square before the fit", num(r.chi_before));
  kv(out, "chi-square after, weighted (last step's intervals)", num(r.chi_weighted));
  kv(out, "chi-square after, unweighted (all points)", num(r.chi_unweighted));
  std::string largest = r.largest_line > 0 ? xml_escape(r.lines[r.largest_line - 1].name) + " (line " +
                                                 std::to_string(r.largest_line) + ")"
                                           : "&ndash;";
  kv(out, "SNR", num(r.snr, 4) + "<span class=\"s\">" + xml_escape(snr_definition) + "</span>");
  kv(out, "linewidth (FWHM) of the largest line",
     num(r.fwhm_hz, 4) + " Hz, " + largest + "<span class=\"s\">" + xml_escape(linewidth_definition) + "</span>");
  kv(out, "noise standard deviation (real, imaginary)", num(st.sigma) + ", " + num(st.sigma_im));
  // noise_stop is one past the last point, hence the -1: a region stored as 1800 and 2048 is shown
  // as 1800 to 2047.
  kv(out, "noise region (points)", std::to_string(st.noise_strt) + " to " + std::to_string(st.noise_stop - 1));
  // The spectral width is points times spacing: 2048 points at 2 Hz give 4096 Hz.
  kv(out, "points, Hz per point, spectral width",
     std::to_string(st.ap) + ", " + num(st.Hz_pp) + " Hz, " + num(st.ap * st.Hz_pp) + " Hz");
  kv(out, "first-order phase",
     num(st.phi_1) + " deg" + (st.phi_1_fitted == 1 ? " (fitted, bound " + num(st.phi_1_err) + " deg)" : ""));
  kv(out, "spectrometer frequency", st.spectrometer_mhz > 0 ? num(st.spectrometer_mhz) + " MHz" : "not given");
  kv(out, "plot phase correction",
     "zero order " + num(r.display_phi0, 4) + " deg (line showli), first order " + num(r.display_phi1, 4) +
         " deg; the same for every curve");
  kv(out, "iterations (last step), model evaluations", std::to_string(st.niter) + ", " + std::to_string(st.n_evals));
  kv(out, "parameters fitted (with bounds)", std::to_string(st.nfitted));
  kv(out, "warnings", std::to_string(st.warnings.size()));
  kv(out, "wall time", num(facts.wall_time_s, 3) + " s");
  out += "</table>\n";
}

void steps_table(std::string& out, const ReportData& r) {
  out += "<h2>Strategy steps</h2>\n<table id=\"steps-table\"><thead><tr><th>step</th><th>algorithm</th>"
         "<th>fitted groups</th><th>spectrum</th><th>intervals (points)</th><th>iterations</th>"
         "<th>evaluations</th><th>stop reason</th></tr></thead><tbody>\n";
  for (const ReportStep& s : r.steps) {
    std::string iv;
    // The comma is put before an interval, and only once iv has text: (10, 50) and (80, 120)
    // become 10–50, 80–120 with no comma at either end.
    for (const auto& [a, b] : s.intervals) iv += (iv.empty() ? "" : ", ") + std::to_string(a) + "&ndash;" + std::to_string(b);
    append_format(out, "<tr><td class=\"n\">%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td class=\"n\">%d</td>"
        "<td class=\"n\">%lld</td><td>%s%s</td></tr>\n",
        s.report.step, algorithm_name(s.report.algorithm), s.groups.c_str(), mode_name(s.spectrum_mode), iv.c_str(),
        s.report.iterations, static_cast<long long>(s.report.evaluations),
        s.report.stop_reason.empty() ? "&ndash;" : xml_escape(s.report.stop_reason).c_str(),
        s.report.limit_reached ? " (iteration limit)" : "");
  }
  // The colspan equals the eight column heads above and has to change with them.
  if (r.steps.empty()) out += "<tr><td colspan=\"8\">no step reported</td></tr>\n";
  out += "</tbody></table>\n";
}

}  // namespace

// The svg argument is pasted in unescaped, so it must be finished markup that may stand inside a
// body element.
std::string report_html_text(const FitState& st, const ReportData& r, const RunFacts& facts, const std::string& svg) {
  std::string out;
  // Room reserved up front saves repeated copying while the page grows; it is no limit, and a
  // longer page still fits.
  out.reserve(300000);
  const std::string data = st.path + (st.sdffnm.empty() ? st.fnm : st.sdffnm);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  append_format(out, "<title>molvane fit: %s</title>\n", xml_escape(data).c_str());
  out += "<style>\n";
  // Added with += because the style text contains percent signs, as in width:100%, which a format
  // string would take for conversions.
  out += style;
  out += "</style>\n</head>\n<body>\n";
  append_format(out, "<h1>Fit of %s</h1>\n", xml_escape(data).c_str());
  append_format(out, "<p class=\"meta\">control file %s (%s layout) &middot; %s &middot; molvane %s</p>\n",
      xml_escape(st.strtvalfnm).c_str(), xml_escape(st.control_layout.empty() ? "unknown" : st.control_layout).c_str(),
      xml_escape(facts.date).c_str(), MOLVANE_VERSION_STRING);
  out += "<figure id=\"plot\">\n";
  out += svg;
  out += "<figcaption class=\"note\">Real parts after the plot phase correction (summary below). The curves are the "
         "files .org (data), .fit (fit) and .res (residual); each line and pattern alone is drawn in its own colour.";
  if (!r.baseline.empty()) out += " The fitted baseline (.baseline) is part of the fit and drawn by itself.";
  out += "</figcaption>\n";
  out += "</figure>\n";
  summary_table(out, st, r, facts);
  // Without warnings the whole section is dropped; the summary table above still gives the count
  // of 0.
  if (!st.warnings.empty()) {
    out += "<h2>Warnings</h2>\n<ul class=\"warn\">\n";
    for (const std::string& w : st.warnings) append_format(out, "<li>%s</li>\n", xml_escape(w).c_str());
    out += "</ul>\n";
  }
  parameter_table(out, r);
  append_quant_sections(out, st);
  steps_table(out, r);
  out += "</body>\n</html>\n";
  return out;
}
