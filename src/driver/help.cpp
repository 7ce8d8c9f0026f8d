// The help topics of molvane. Every topic is a fixed list of lines printed
// in order; the title and footer lines are part of the program's interface
// and must stay as they are.
#include "driver/help.h"

#include <cstdio>

#include "core/console.h"
#include "core/exit_request.h"

namespace {

// The topics print through here. fputs adds no line break, so each string has to bring its own,
// and one string may hold many lines, as the example control file does. The text is not read as a
// format, which is why topic 4 can print "area +-50%, frequency" as it stands; handed to printf as
// a format, that percent sign would start a conversion and ask for an argument that is not there.
void put(const char* line) { std::fputs(line, stdout); }

// Takes the table by reference, so N is deduced from the array itself and no count or end marker
// has to be kept beside it: a line added to a topic is printed without another change. This works
// only while the array type is known. A plain pointer to the first line would not match the
// parameter, so a topic has to pass its table by name.
template <std::size_t N>
void put_all(const char* const (&lines)[N]) {
  // Prints in table order and puts nothing between the entries, so blank lines appear only where a
  // string holds them, such as an entry that ends in two line breaks. An entry need not be one
  // screen line: if a comma is left out between two literals they join into one entry, N falls by
  // one and the printed text stays the same.
  for (const char* line : lines) put(line);
}

// Stands between the body and the closing label of topics 1 to 7; topics 0, 8 and 9 go without it.
// The body's last line already ends in a line break, so the break at the front shows as one empty
// line above the dashes, and the break at the end puts the label on a line of its own. Being
// constexpr, it can be an entry of the constexpr tables as well as an argument of put, which is
// how topic 3 uses it.
constexpr const char* separator = "\n---\n";

}  // namespace

// Returns one string literal, so the pointer stays valid for the whole run and the caller must
// neither change nor free it. The function stands outside the unnamed namespace and can therefore
// be called from other source files; topic 3 prints it as its closing example. Its rows follow the
// layout that topic 3 describes in words, so a change to the layout has to be made in both places.
const char* compact_control_example() {
  // Counts and rows have to agree, because the file is read by position: nLines 2 calls for two
  // starting rows and two prior-knowledge blocks, pattrn 0 for no file names before the strategy
  // header, lsfcfs 0 for nothing between lsf_coefs and end_of_lsf. At 1 Hz per point the lines at
  // 950 and 1050 Hz lie at points 950 and 1050, inside the fitted interval 800 to 1200, and the
  // noise region 1800 to 2040 lies outside it. A literal without a line break runs on into the
  // next, so the strategy header and its row each print as one line.
  return "version_3\n"
         "n_pnts 2048\n"
         "noistr 1800\n"
         "noistp 2040\n"
         "nLines   2\n"
         "lsfcfs   0\n"
         "phi__1 0.0000000000E+00\n"
         "Hz_p_p 1.0000000000E+00\n"
         "f__tol 1.0000000000E-07\n"
         "fit_mo   1\n"
         "verbos   2\n"
         "showli   1\n"
         "clcerr   1\n"
         "sg_idl none\n"
         "ranges   0\n"
         "ignore   0\n"
         "pattrn   0\n"
         "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx"
         "   n_int   min   max\n"
         "@    3   2048      1      1      0      1      1      0      1      0    100      2"
         "      1    800   1200\n"
         "number       area          frequency      gausswidth        phase        lorentzwidth \n"
         "1   1.00000000E+03  9.50000000E+02  0.00000000E+00  0.00000000E+00  4.00000000E+00\n"
         "2   5.00000000E+02  1.05000000E+03  0.00000000E+00  0.00000000E+00  6.00000000E+00\n"
         "#1\n"
         "lsffit 0\n"
         "2   0   1.00000000E+03   5.00000000E+02   1.50000000E+03\n"
         "2   0   9.50000000E+02   9.40000000E+02   9.60000000E+02\n"
         "2   1   0.00000000E+00   0.00000000E+00   0.00000000E+00\n"
         "2   0   0.00000000E+00  -2.00000000E+01   2.00000000E+01\n"
         "2   0   4.00000000E+00   3.60000000E+00   4.40000000E+00\n"
         "#2\n"
         "lsffit 0\n"
         "2   0   5.00000000E+02   2.50000000E+02   7.50000000E+02\n"
         "2   0   1.05000000E+03   1.04000000E+03   1.06000000E+03\n"
         "2   2   0.00000000E+00   0.00000000E+00   0.00000000E+00\n"
         "2   1   0.00000000E+00  -2.00000000E+01   2.00000000E+01\n"
         "2   0   6.00000000E+00   5.40000000E+00   6.60000000E+00\n"
         "lsf_coefs\n"
         "end_of_lsf\n";
}

// Introduces the model and the fit, and sends the reader on to "molvane -h 7" and "molvane -h 8".
// Those numbers are plain text, so they stay right only as long as display_help_text gives 7 to
// the minimisation and 8 to the patterns. The closing label follows the body directly, without the
// dashes that most topics have.
void help_text_0() {
  // Being static constexpr, the table of pointers exists once and is not built again at each call.
  // The text repeats facts that stand elsewhere: the algorithm numbers 3, 2 and 1 are given here,
  // in topics 3 and 7, and as algor 3 in the example control file. No shared constant links these
  // places, so a renumbering has to reach all of them. The version in the title is typed in as
  // text in the same way.
  static constexpr const char* lines[] = {
      "                          molvane Unix Version 2.4     \n",
      "                   ----------------------------------- \n\n",
      "molvane fits in-vivo NMR spectra. The fit is made in the frequency\n",
      "domain, while the model and its parameters live in the time domain:\n",
      "for every line the area, the frequency, the Gaussian width, the\n",
      "zero-order phase and the Lorentzian width.\n\n",
      "The model is a sum of lines with Voigt, Lorentzian or Gaussian line\n",
      "shape and of patterns: whole spectra (of one metabolite, say) that\n",
      "are shifted, broadened, phased and scaled like a single line\n",
      "(see molvane -h 8). Every line or pattern may in addition be\n",
      "multiplied by an arbitrary line-shape function.\n\n",
      "Prior knowledge can fix any parameter or tie it to the same parameter\n",
      "of another line: areas keep their ratio, the other parameters their\n",
      "difference. Such relations may be defined between lines, between lines\n",
      "and patterns, and between patterns.\n\n",
      "After the fit molvane can compute the Cramer-Rao minimum variance\n",
      "bound of every fitted parameter. This estimate is optional, because\n",
      "it is time consuming for models with many parameters.\n\n",
      "The minimisation runs as a sequence of fit strategy steps. Each step\n",
      "uses Levenberg-Marquardt (algor 3, recommended: closed-form\n",
      "derivatives, optionally kept inside the ranges, with a baseline and\n",
      "the first-order phase fitted when the control file asks for them),\n",
      "conjugate gradients (algor 2) or a random search that keeps every\n",
      "parameter inside the range given for it (algor 1); molvane -h 7.\n\n",
      "Every fit leaves a report page (.html) with the plot of data, fit,\n",
      "lines and residual, an SVG plot and a JSON summary for scripts.\n",
      "molvane-import makes data and control files from NIfTI-MRS files\n",
      "and plain FIDs; molvane-batch fits many spectra on all cores.\n\n",
      "Remarks or questions ?  \n",
      "Please contact :\n",
      "\n",
      "   Please report problems and questions on the molvane issue tracker\n",
      "   of your installation. Add the command line, the control file and,\n",
      "   if you can, the data file of the run concerned.\n",
      "\n",
      "                                         hlp_txt0; last updated 28-01-1999\n",
  };
  put_all(lines);
}

// Shows the call with its three arguments in the order data path, data file name, control file.
// print_usage_line in core/usage_line.h prints the same order after a message about a wrong
// argument, so the two have to be changed together, or a user who compares them is sent the wrong
// way.
void help_text_1() {
  // The limits are typed into the text and follow no constant. 4194304 is 2 to the power 22, and
  // at 8 bytes per complex point a data file of that length takes 33554432 bytes. The 4096 points
  // allowed with patterns stand again in topic 8. The 49 counts lines and patterns together, so 40
  // lines leave room for 9 patterns. FitSpectrum turns away counts its arrays cannot hold through
  // arrays_hold_counts; when that limit moves, this text has to be edited by hand.
  static constexpr const char* lines[] = {
      "\n\n                   GENERAL PROGRAM CHARACTERISTICS       \n",
      "                   -------------------------------       \n\n",
      "* molvane is written in portable C++. It draws no window: every\n",
      "  result goes to files, among them a report page (datafnm$.html)\n",
      "  with the plot of data, fit, lines and residual, the plot alone\n",
      "  (datafnm$.svg), and binary float spectra for any other tool.\n\n",
      "* All arrays are allocated at run time, so the number of spectral\n",
      "  points is limited by the memory of the computer and by a maximum\n",
      "  of 4194304 (2^22) points, 4096 when patterns are used. A model\n",
      "  holds at most 49 lines and patterns together.\n\n",
      "* The model is computed in the time domain and transformed by FFT;\n",
      "  the sum of least squares is taken in the frequency domain. The\n",
      "  number of points must therefore be a power of 2 (2^n points).\n\n",
      "* The input spectrum is always complex, also when only the absorption\n",
      "  or only the dispersion part is fitted.\n\n",
      "* The first-order phase (acquisition delay) must NOT be applied to\n",
      "  the data. Enter it in the control file (phi__1, degrees); it is\n",
      "  built into the model, and a Levenberg-Marquardt step fits it when\n",
      "  the extension block says fit_phi1 (molvane -h 3).\n\n",
      "* molvane runs in batch: it never asks a question. Everything it\n",
      "  needs is given at the start, on the command line and in the\n",
      "  starting value and fit control file:\n\n",
      "           molvane  datapath$   datafnm$    strtvalfnm$\n",
      "\n",
      "     datapath$   : directory of the data file and of its reference\n",
      "                   line-shape file (if any)\n",
      "     datafnm$    : name of the data file inside datapath$\n",
      "     strtvalfnm$ : path and name of the control file\n\n",
      "  Each argument may hold at most 115 characters.\n\n",
      "* Arbitrary line shapes: the lines may be multiplied by a measured\n",
      "  reference line shape (fit mode 2, file datafnm$.ref in datapath$,\n",
      "  datafnm$.sdf.ref with the data convention sage_idl)\n",
      "  or by a line-shape function given by complex Fourier coefficients\n",
      "  that are fitted together with the lines (fit mode 3).\n\n",
      "* Patterns: a pattern is a whole spectrum with at most five free\n",
      "  parameters: an area factor and the differences of shift, Gaussian\n",
      "  width, Lorentzian width and zero-order phase. Patterns are binary\n",
      "  spectra (.bin) or parametric text files of lines (.pat).\n",
      separator,
      "                                         hlp_txt1; last updated 28-01-1999\n",
  };
  put_all(lines);
}

// Gives another program what it needs to write a data file: byte layout, length and axis. The
// length follows from the control file. With n_pnts 2048 and noistp 2040 the file takes 8 * 2048 =
// 16384 bytes. With noistp 3000 the noise region runs past the spectrum, the file holds 3000
// points and takes 24000 bytes, and the points from 2048 on serve the noise statistics only.
void help_text_2() {
  // The factor exp(i pi k) flips the sign of every second sample, and this is what moves zero
  // frequency from point 0 to point N/2. For the example of topic 3, SW is 2048 * 1 = 2048 Hz and
  // the centre lies at 1024 Hz, so the line at 950 Hz has nu = -74 and the one at 1050 Hz has nu =
  // 26. At 123.2 MHz that is 0.60 ppm below and 0.21 ppm above the reference. As d is phi__1 /
  // 360, a phase of 360 degrees means a delay of one dwell time, and 90 degrees a quarter of one.
  static constexpr const char* lines[] = {
      "\n\n                    INPUT DATA FILE FORMAT\n",
      "                    ----------------------\n\n",
      "Make the data file with molvane-import (molvane-import -h): it reads\n",
      "NIfTI-MRS files and plain complex FIDs, writes the data files by the\n",
      "rules below with a sidecar DATA.sidecar.json of their ppm axis, and\n",
      "writes a control file from a table of named peaks in ppm.\n\n",
      "The data file is a binary file without header or trailer. It holds\n",
      "the complex spectrum to fit (frequency domain) as single-precision\n",
      "IEEE floating point numbers, 4 bytes per float, little-endian, with\n",
      "real and imaginary part interleaved:\n\n",
      "     re[0] im[0] re[1] im[1] ... re[N-1] im[N-1]\n\n",
      "N is the number of points declared in the control file (n_pnts), so\n",
      "the file is 8 * N bytes long. The data must be complex also when\n",
      "only one channel (absorption or dispersion) is fitted.\n\n",
      "When the end of the noise region (noistp) lies beyond n_pnts, the\n",
      "file holds noistp points: the points from n_pnts on are extra noise\n",
      "samples, used for the noise statistics only.\n\n",
      "The spectrum of a FID x[0] .. x[M-1] (dwell time dt, first point\n",
      "taken d dwell times after time zero, d = phi__1 / 360) on N >= M\n",
      "points (N a power of 2; points M .. N-1 zero-filled):\n\n",
      "     s[k] = x[k] exp(i pi (k + d))     for k < M, 0 beyond\n",
      "     s[0] = s[0] / 2\n",
      "     D[j] = (1/N) sum over k of s[k] exp(-2 pi i j k / N)\n\n",
      "Point j lies at j * SW / N Hz, SW = 1 / dt the spectral width and\n",
      "Hz_p_p = SW / N: the axis runs from 0 to SW, and frequency 0 of the\n",
      "FID (the spectrometer frequency) lies at point N/2, at SW/2 Hz. The\n",
      "line A exp(-pi L t) exp(i (2 pi nu t + p)), t = (k + d) dt, is fitted\n",
      "at SW/2 + nu Hz with area A, phase p and Lorentzian width L: areas\n",
      "are the FID's amplitude at time zero. Frequencies grow with j, and\n",
      "so do ppm: ppm = ppm_ref + (Hz - SW/2) / MHz, for a FID that rotates\n",
      "as exp(+2 pi i nu t) for a line nu Hz above the spectrometer\n",
      "frequency (as NIfTI-MRS files store it). Without the half-width\n",
      "shift lines move by SW/2 (those below the spectrometer frequency\n",
      "leave the axis), without the 1/N areas come out N times too large,\n",
      "and without halving s[0] every point gains an offset that distorts\n",
      "widths and areas.\n\n",
      "The same format is used for the reference line shape file (.ref,\n",
      "time domain), for binary patterns (.bin, frequency domain) and for\n",
      "every binary result file that molvane writes.\n\n",
      "A data file that cannot be opened ends the run with exit status 1,\n",
      "and so does an empty file, one that holds only zeros in the points\n",
      "fitted, or one that holds a NaN or an infinity among the points\n",
      "read: the message names the file (and the first bad point), and no\n",
      "result file is written.\n",
      "A data file that is not a regular file (a directory, a FIFO, a\n",
      "device such as /dev/null or /dev/zero) is never opened: it counts\n",
      "as one that cannot be opened.\n",
      "A file shorter than 8 * N bytes is reported; the missing points\n",
      "are taken as 0. A file longer than the points read is fitted with\n",
      "a warning that names both sizes (twice the size hints at 64-bit\n",
      "floats).\n\n",
      "With the data convention sage_idl the data file is datafnm$.sdf in\n",
      "datapath$ and its header datafnm$.shf (Version 0.1 format) is read\n",
      "from the working directory.\n",
      separator,
      "                                  hlp_txt2; last updated 28-01-1999\n",
  };
  put_all(lines);
}

// Prints in four parts where topics 1, 2 and 4 to 8 use one table. The example comes from
// compact_control_example(), which is not constexpr and so cannot be an entry of a constexpr
// table; the separator and the closing label have to come after it and are therefore printed on
// their own as well. The four calls below must keep their order.
void help_text_3() {
  // The figures in the text can be checked by hand. With ppm_reference 0.0 4.65 at 123.2 MHz,
  // 246.4 Hz lies at 4.65 + 2 = 6.65 ppm, and knots 0.15 ppm apart are 18.48 Hz apart. For a 400
  // Hz span the auto rule gives 4 * 3.25 = 13 dimensions, close to the 400 / 30 = 13.3 used
  // without a spectrometer frequency. TE 0.030 with T2 0.16 and TR 2.0 with T1 1.35 give R = 0.829
  // * 0.773 = 0.641. A shift difference of 4.485, midway between 3.29 and 5.68, makes the
  // logarithm 0 and the pH 6.77.
  static constexpr const char* head[] = {
      "\n\n\n             MOLVANE FIT CONTROL & STARTING VALUE FILES       \n",
      "             ------------------------------------------       \n\n",
      "molvane reads two types of starting value and fit control file:\n",
      "  * the compact file, first word version_3, described below;\n",
      "  * the verbose file, first word molvane_begin_of_file: the same\n",
      "    content in named sections with explanations between them.\n",
      "(A file with any other first word is read in the older layout of the\n",
      "compact file, which has no f__tol and pattrn lines and no patterns.)\n\n",
      "After a successful fit molvane writes the fitted values back as a\n",
      "compact file \"compact.par\" in the working directory and as a verbose\n",
      "file \"verbose.par\" next to the control file (its name is the\n",
      "control file's name without its last four characters, when it is\n",
      "longer than four, followed by _verbose.par). Both can start the\n",
      "next fit.\n\n",
      "Words and numbers of the compact file are separated by any white\n",
      "space; line breaks carry no meaning. Keywords are read by position\n",
      "and their spelling is not checked: keep every line in its place.\n\n",
      "1. Version indicator\n",
      "   The first word must be version_3.\n\n",
      "2. Settings: sixteen lines, each a keyword and its value:\n\n",
      "   n_pnts 2048     number of complex points (a power of 2)\n",
      "   noistr 1800     first point of the noise region (counted from 0)\n",
      "   noistp 2040     end of the noise region: the first point after it;\n",
      "                   beyond n_pnts when the data file carries extra noise\n",
      "                   points. The noise gives the standard deviation used\n",
      "                   for the error bounds and the fit quality number;\n",
      "                   choose a region without lines (see noise_estimate\n",
      "                   in the extension block)\n",
      "   nLines    2     number of lines (Gaussian, Lorentzian, Voigt)\n",
      "   lsfcfs    0     number of complex line-shape coefficients\n",
      "   phi__1  0.0     first-order phase in degrees (acquisition delay)\n",
      "   Hz_p_p  1.0     Hz per point; the first point is at 0 Hz\n",
      "   f__tol 1.0E-07  stop tolerance: a step stops when chi-square falls\n",
      "                   by less than f__tol (relative), in Levenberg-\n",
      "                   Marquardt and conjugate gradients alike\n",
      "   fit_mo    1     fit mode: 1 plain line fit, 2 lines multiplied by\n",
      "                   the measured reference line shape datafnm$.ref\n",
      "                   (datafnm$.sdf.ref with sg_idl sage_idl),\n",
      "                   3 line-shape coefficients fitted with the lines\n",
      "   verbos    2     screen output: 0 nothing, 1 progress, 2 usual, 3 all\n",
      "                   (a random-search step prints its trace at every level)\n",
      "   showli    1     number of the line whose parameters are shown\n",
      "   clcerr    1     1: compute Cramer-Rao bounds after the fit\n",
      "   sg_idl none     data convention: none (plain binary file),\n",
      "                   sage (plain file plus copies of the SAGE .ddd file)\n",
      "                   or sage_idl (.sdf data with .shf header); any other\n",
      "                   word is taken as sage_idl, with a warning\n",
      "   ranges    0     0: the ranges are read (only the random search uses\n",
      "                   them) and default ranges around the fitted values\n",
      "                   are written back; 1: as 0, but the ranges in use\n",
      "                   are written back; 2: no range columns in the prior\n",
      "                   knowledge (written back as ranges 0); 3: as 0, but\n",
      "                   tied parameters are not range-checked and their\n",
      "                   ranges are re-centred after a random search.\n",
      "                   With 1 and 3 a Levenberg-Marquardt step keeps every\n",
      "                   free parameter inside its range; with 0 and 2 it is\n",
      "                   unbounded but for the line widths, never below 0\n",
      "   ignore    0     leading time-domain points set to zero\n",
      "   pattrn    0     number of patterns\n\n",
      "3. Pattern file references: pattrn words, each the full path of one\n",
      "   pattern file (.bin or .pat, see molvane -h 8).\n\n",
      "4. Fit strategy: a header line of fifteen column words starting with\n",
      "   algor, then one line per step, each starting with the marker @:\n\n",
      "   algor  3 Levenberg-Marquardt (recommended; kept inside the ranges\n",
      "          with ranges 1 or 3), 1 random search (inside the ranges),\n",
      "          2 conjugate gradients\n",
      "   trunc  time-domain truncation point (points kept)\n",
      "   ampli  1: fit the areas            frequ  1: fit the frequencies\n",
      "   width  1: fit Gaussian widths      phase  1: fit zero-order phases\n",
      "   voigt  1: fit Lorentzian widths    lsfft  1: fit the coefficients\n",
      "   wtype  weighting: 1 uniform, 3 by the model, 7 strong peaks count\n",
      "          less (divided by 1 + squared magnitude of the data)\n",
      "   convo  1: align the spectrum by convolution before the step\n",
      "   niter  maximum number of iterations (random search: the highest\n",
      "          step-size level)\n",
      "   cmplx  spectrum fitted: 0 absorption, 1 dispersion, 2 complex,\n",
      "          3 magnitude, 4 power\n",
      "   n_int  number of point intervals (1 to 10), followed by the first\n",
      "          and last point of each interval (points counted from 0,\n",
      "          both ends included)\n\n",
      "   At most 18 steps; they run in the order given.\n\n",
      "5. Starting values: a header line starting with number and five\n",
      "   column words, then one line per line and pattern: its number, the\n",
      "   area, the frequency [Hz], the Gaussian width [Hz], the zero-order\n",
      "   phase [degrees] and the Lorentzian width [Hz]; widths are full\n",
      "   widths at half height. Lines carry absolute values; patterns carry\n",
      "   an area factor and differences to the pattern's own shift, widths\n",
      "   and phase; a pattern's widths are in points, not converted from Hz.\n\n",
      "6. Prior knowledge: one block per line and pattern, labelled #1, #2,\n",
      "   ..., then lsffit and 1 when the line-shape function multiplies the\n",
      "   line (0 otherwise), then five rows (area, frequency, Gaussian width,\n",
      "   phase, Lorentzian width), each holding\n",
      "      type  1 Gaussian, 2 Lorentzian, 3 Voigt, 4 pattern\n",
      "      link  0 free; the line's own number: fixed; another line's\n",
      "            number: tied to that line (areas keep their ratio, the\n",
      "            others their difference)\n",
      "      value the reference value (the starting value wins if they differ)\n",
      "      min   lower end of the range (absent when ranges is 2)\n",
      "      max   upper end of the range (absent when ranges is 2)\n\n",
      "7. Line-shape coefficients: the word lsf_coefs, then 2 * lsfcfs\n",
      "   numbers (real and imaginary part of each coefficient), then the\n",
      "   word end_of_lsf. With fit mode 1 or 2 the list must be empty.\n\n",
      "8. Extension block (optional, in every layout): after end_of_lsf (in\n",
      "   the verbose file after the line-shape section), one setting a line\n",
      "   between a line begin_extensions and a line end_extensions; # starts\n",
      "   a comment:\n\n",
      "      begin_extensions\n",
      "      name 1 NAA              name of line or pattern 1 (no blanks)\n",
      "      spectrometer_mhz 123.2  spectrometer frequency in MHz\n",
      "      ppm_reference 0.0 4.65  frequency 0.0 Hz has the shift 4.65 ppm:\n",
      "                              ppm(f) = 4.65 + (f - 0.0) / 123.2\n",
      "      baseline 2 spline 0.15 ppm 1.0\n",
      "                              step 2 fits a cubic-spline baseline with\n",
      "                              knots 0.15 ppm (or hz) apart and a\n",
      "                              smoothness penalty of weight 1.0 in\n",
      "                              units of the noise; auto in place of\n",
      "                              the weight lets the step choose it\n",
      "      baseline 3 poly 2       step 3 fits a polynomial baseline of order 2\n",
      "      fit_phi1 2              step 2 fits phi__1 and reports its bound\n",
      "      noise_estimate detrended\n",
      "                              the noise deviation about a quadratic\n",
      "                              fitted to the noise region (default plain:\n",
      "                              about its mean), so that a line's tail in\n",
      "                              the region does not inflate the bounds\n",
      "      ignore_sidecar 1        fit although the data file's sidecar gives\n",
      "                              another n_pnts or Hz_p_p (default 0: the\n",
      "                              run ends as a data-check error, status 1)\n",
      "      end_extensions\n\n",
      "   The names label the lines in the report (.html, .svg) and the JSON\n",
      "   summary; a pattern without a name is called after its file. With\n",
      "   both spectrometer_mhz and ppm_reference the report also shows a ppm\n",
      "   axis. An unknown setting is a warning naming its line; a value that\n",
      "   cannot be read is a format error naming its line. The rewritten\n",
      "   control files keep the block.\n\n",
      "   A baseline and a fitted phi__1 belong to algor 3 steps in the\n",
      "   absorption, dispersion or complex spectrum (cmplx 0, 1, 2): the\n",
      "   baseline is real in the first two, complex in the third, and is\n",
      "   added to the model from the first to the last point of the step's\n",
      "   intervals. The penalty weighs the squared second differences of\n",
      "   the spline's coefficients against chi-square in units of the\n",
      "   noise. auto picks the weight that gives the baseline an effective\n",
      "   dimension (trace of its hat matrix) of 4 per ppm of the span (1\n",
      "   per 30 Hz without spectrometer_mhz), and prints it at verbos 1.\n",
      "   A spacing in ppm needs spectrometer_mhz. A fitted baseline\n",
      "   stays in the model of the later steps until a step fits a new one;\n",
      "   it is written to datafnm$.baseline, and the bounds of the lines\n",
      "   count its coefficients. A fitted phi__1 is written back and turns\n",
      "   the patterns by the linear phase of its change.\n\n",
      "   Every run warns when the noise region plainly holds signal: the\n",
      "   deviations of its real and imaginary parts differ by more than\n",
      "   1.5 times, or the deviation about a fitted quadratic is below 0.7\n",
      "   times the plain one while the plain estimate is used. The fit\n",
      "   quality number is then too small and every bound too large. With\n",
      "   noise_estimate detrended the trend is removed and a note says so.\n",
      "   molvane-import writes noise_estimate detrended into every control\n",
      "   file it makes.\n\n",
      "   Quantification (settings of the same block; times in seconds):\n\n",
      "      water_reference W.dat [W.ctl]  unsuppressed water of the same\n",
      "                              voxel (data directory unless absolute;\n",
      "                              W.ctl a compact control file giving its\n",
      "                              n_pnts, Hz_p_p, phi__1, noistr, noistp)\n",
      "      protons 1 3             line or pattern 1 counts 3 protons\n",
      "      water_concentration 55510   mM of pure water\n",
      "      water_content 0.78 0.65 0.97   g/ml in GM, WM, CSF\n",
      "      water_t1 1.331 0.832 3.817     water T1 in GM, WM, CSF\n",
      "      water_t2 0.110 0.0796 0.503    water T2 in GM, WM, CSF\n",
      "      metabolite_t1 * 1.35    T1 of every metabolite (or NAME)\n",
      "      metabolite_t2 Cr 0.16   T2 of the lines named Cr (or *)\n",
      "      echo_time 0.030         TE\n",
      "      repetition_time 2.0     TR\n",
      "      tissue 0.6 0.4 0.0      volume fractions GM, WM, CSF (sum 1)\n",
      "      sum tNAA NAA+NAAG       a named sum of metabolites\n",
      "      sums_default off        only the sums of the block\n",
      "      ratio_reference tCr     internal reference of the ratios\n",
      "      ph_constants 6.77 3.29 5.68   pKa, acid and base shift (ppm)\n",
      "                              of Pi from PCr for the 31P pH\n\n",
      "   With a water reference, protons, or lines named Pi and PCr the run\n",
      "   is quantified. The water area Aw is the amplitude of its time\n",
      "   signal at t = 0 (a quadratic in t fitted to the log magnitude of\n",
      "   points 1 to 16), whatever its lineshape. With\n",
      "   R = exp(-TE/T2) (1 - exp(-TR/T1)) (a term is 1 when its time is\n",
      "   not known), fractions f, water contents a, water concentration W\n",
      "   and a metabolite of area A and N protons:\n",
      "      V     = f_GM a_GM R_GM + f_WM a_WM R_WM + f_CSF a_CSF R_CSF\n",
      "      molar = (A / N) / (Aw / 2) * W * V / ((1 - f_CSF) R)   mM\n",
      "      molal = molar * (1 - f_CSF) / (f_GM a_GM + f_WM a_WM)  mmol/kg\n",
      "   molar is per litre of tissue outside CSF, molal per kg of tissue\n",
      "   water. Without tissue fractions GM 0.5, WM 0.5, CSF 0 is assumed.\n",
      "   Constants not set come from the data's sidecar (TE, TR, tissue)\n",
      "   or the defaults table data/relaxation_3t.csv (1H brain, 3 T).\n",
      "   Sums tNAA (NAA+NAAG), tCr (Cr+PCr), tCho (GPC+PCh), Glx (Glu+Gln)\n",
      "   are formed when all their members are fitted; their bounds and the\n",
      "   ratios' come from the covariance of the areas. Lines of one name\n",
      "   are one metabolite. Lines named Pi and PCr give the pH:\n",
      "      pH = pKa + log10((d - acid) / (base - d)), d = ppm(Pi) - ppm(PCr)\n",
      "   A water reference that is missing, unreadable, unfittable or of\n",
      "   other points, Hz per point or field, or a T1 (T2) setting without\n",
      "   TR (TE): the results are written, the concentrations are null with\n",
      "   the reason and a warning is printed at every verbos level.\n\n",
      "Example: 2048 points, two Lorentzian lines, one strategy step\n",
      "-------------------------------------------------------------\n\n",
  };
  // The last entries of the table are the heading of the example and its underline, followed by an
  // empty line, so the example has to be printed next or the heading would stand over something
  // else.
  put_all(head);
  put(compact_control_example());
  // Printed here and not as the last entry of head, so that the dashes close the example too and a
  // reader who copies it can see where it ends.
  put(separator);
  put("                                         hlp_txt3; last updated 28-01-1999\n");
}

// Describes what rewrite_control_files in driver/fit_run.cpp does after a fit: two files when
// pattern_enable is 1, and one through write_fitcontrol_old otherwise. The last paragraph of the
// text holds because FitSpectrum returns as soon as prepare_fit reports a failed validation, long
// before it reaches the rewriting step. Moving that step ahead of the check would make the text
// untrue.
void help_text_4() {
  static constexpr const char* lines[] = {
      "\n\n  OUTPUT FILES 'compact.par' AND 'verbose.par'\n",
      "  ---------------------------------------------\n\n",
      "When a fit ends properly, molvane rewrites the control file with the\n",
      "fitted values as starting values, so that the result can start the\n",
      "next fit at once:\n\n",
      "  compact.par   the compact layout (molvane -h 3), written into the\n",
      "                working directory and overwritten at every successful\n",
      "                run, whatever the name of the control file was.\n",
      "  verbose.par   the same content in the verbose layout, with an\n",
      "                explanation before every section; its name is the\n",
      "                control file's name without its last four characters\n",
      "                (when it is longer than four) followed by _verbose.par\n",
      "                (fit.par gives fit_verbose.par, abc gives\n",
      "                abc_verbose.par), next to the control file.\n\n",
      "A control file in the older layout is written back in that layout,\n",
      "as compact.par only.\n\n",
      "Frequencies and widths are written in Hz, phases in degrees. When\n",
      "ranges is 1 the ranges in use are written back (an alignment step\n",
      "moves the frequency ranges with the frequencies); otherwise default\n",
      "ranges around the fitted values are written (area +-50%, frequency\n",
      "+-1%, widths +-10%, phase +-20 degrees), so that setting ranges to 1\n",
      "gives usable ranges for a random search. A fit started with ranges 2\n",
      "is written back with ranges 0.\n\n",
      "A control file that failed its checks is not fitted and not\n",
      "rewritten.\n",
      separator,
      "                            hlp_txt4; last updated 21-08-1998\n",
  };
  put_all(lines);
}

// Describes the table that write_tables has WriteEXCELFitResults produce near the end of a run.
// Spreadsheets and scripts find a value by its column number, so a column added, dropped or moved
// in that writer has to be renumbered here, including the places where the text refers to a column
// by number, as the rule for column 19 does with columns 4 and 10.
void help_text_5() {
  // The 19 columns are two for number and type, five groups of three (value, error, link), and two
  // derived ones. Counting the parameters from 0 in the order area, frequency, Gaussian width,
  // phase, Lorentzian width, group p starts at column 3 + 3 * p: the Lorentzian width, p = 4,
  // takes 15, 16 and 17. A Lorentzian line of area 1000 and width 4 gets 1000 * 4 * pi, about
  // 12566, in column 18. The two cases named for zero errors mirror bounds_and_copies, which
  // computes bounds only when error_calc is 1 and ap_noise is not 0.
  static constexpr const char* lines[] = {
      "\n\n              THE '.exl' OUTPUT FILE \n",
      "              ---------------------- \n\n",
      "datafnm$.exl in datapath$ holds the results as tab-separated text\n",
      "for spreadsheet import:\n\n",
      "line 1 : the program call, every word followed by a tab\n",
      "line 2 : empty\n",
      "line 3 : the spectrum mode of the last strategy step (absorption,\n",
      "         dispersion, absorption + dispersion, magnitude or power)\n",
      "line 4 : figures of merit: fit quality number, standard deviation of\n",
      "         the noise (real, imaginary), chi-square before and after the\n",
      "         fit, the final objective value, number of iterations,\n",
      "         weighting type, number of parameters fitted, and\n",
      "         sqrt(objective / (2 * h)) * scale factor / noise deviation,\n",
      "         h being the fit range (points) of strategy step 1\n",
      "line 5 : empty\n",
      "then one row of 19 columns per line and pattern:\n\n",
      "   1  number of the line or pattern\n",
      "   2  line type (Gaussian, Lorentzian, Voigt, Pattern)\n",
      "   3  area (for a line multiplied by the fitted line-shape function:\n",
      "      the area times the function's magnitude at time 0)\n",
      "   4  error of the area\n",
      "   5  prior-knowledge link of the area\n",
      "   6  frequency [Hz]           7  its error      8  its link\n",
      "   9  Gaussian width [Hz]     10  its error     11  its link\n",
      "  12  zero-order phase [deg]  13  its error     14  its link\n",
      "  15  Lorentzian width [Hz]   16  its error     17  its link\n",
      "  18  derived area: Voigt line: area corrected for the acquisition\n",
      "      delay; Gaussian line: area * Gaussian width * sqrt(pi);\n",
      "      Lorentzian line: area * Lorentzian width * pi; pattern: its area\n",
      "  19  Voigt line: error of the area; other lines and patterns:\n",
      "      sqrt(column 4 ^ 2 + column 10 ^ 2)\n\n",
      "Errors are twice the Cramer-Rao standard deviation; they are 0 when\n",
      "no bounds were computed (clcerr 0, or an empty noise region) and for\n",
      "fixed parameters; a tied parameter gets the bound of the parameter\n",
      "it is tied to (a tied area in proportion to its ratio).\n",
      separator,
      "                            hlp_txt5; last updated 21-08-1998\n",
  };
  put_all(lines);
}

// Lists the files a run leaves behind and where each one goes. A new result file needs a line here
// and a writer in FitSpectrum, placed above the final write of filename.mat. The text promises
// that filename.mat appears only when the rest is complete, and FitSpectrum keeps that promise by
// comparing result_write_failures() with the count it took at the start.
void help_text_6() {
  // The suffixes differ between the conventions: the corrected spectrum is filename.cor in the
  // first list and filename.cororg.sdf in the second. A data file named scan.bin gives scan.fit,
  // not scan.bin.fit. With 2048 points a binary spectrum takes 16384 bytes; filename.nln0 holds
  // one spectrum per line and pattern, so two lines make it 32768 bytes. lsf.bin depends on lsfcfs
  // and the fit mode together, since announce_and_read_reference sets the number of coefficients
  // to 0 in modes 1 and 2 and finish_fit writes the file only when it is above 0.
  static constexpr const char* lines[] = {
      "\n\n                  OUTPUT FILES \n",
      "                  ------------ \n\n",
      "For a run started as\n\n",
      "                        molvane  .  filename   start.par\n",
      "\n",
      "molvane writes the files below into the data directory datapath$\n",
      "(here the working directory .) unless noted otherwise. Binary files\n",
      "hold single-precision complex spectra of n_pnts points, real and\n",
      "imaginary part interleaved (molvane -h 2).\n\n",
      "Data convention none or sage (sg_idl none / sage); a data file name\n",
      "ending with .bin loses that ending in the result names:\n\n",
      "  filename.org     the data as fitted: leading points removed and\n",
      "                   truncated as in the last strategy step\n",
      "  filename.cor     the measured spectrum corrected for the shift and\n",
      "                   zero-order phase of line showli and for phi__1\n",
      "  filename.fit     the model spectrum\n",
      "  filename.res     the residual, filename.org minus filename.fit\n",
      "  filename.fit0    the model without zeroed leading points\n",
      "  filename.nln0    every line and pattern alone, one spectrum after\n",
      "                   the other\n\n",
      "Data convention sage_idl: the same results, each a data file and a\n",
      "header (the header in the working directory):\n\n",
      "  filename.org.sdf     filename.org.shf\n",
      "  filename.cororg.sdf  filename.cororg.shf\n",
      "  filename.fit.sdf     filename.fit.shf\n",
      "  filename.res.sdf     filename.res.shf\n",
      "  filename.fit0.sdf    filename.fit0.shf\n",
      "  filename.nln0.sdf    filename.nln0.shf\n\n",
      "In every convention:\n\n",
      "  lsf.bin          the line-shape function (time domain), only when\n",
      "                   lsfcfs is above 0 (fit mode 3)\n",
      "  filename.baseline  the fitted baseline spectrum, only when a step\n",
      "                   fitted one (molvane -h 3, extension block)\n",
      "  filename.mat     the fitted parameters, one line per line: area,\n",
      "                   frequency, Gaussian width, phase, Lorentzian width\n",
      "  filename.err     their errors, same layout\n",
      "  filename.fitres  readable report: tables of parameters and errors,\n",
      "                   peak areas with percentage errors, the fitting\n",
      "                   conditions, the figures of merit and the\n",
      "                   warnings of the run\n",
      "  filename.exl     tab-separated results (molvane -h 5)\n",
      "  filename.json    summary for scripts (JSON): version, inputs, noise,\n",
      "                   strategy steps, every parameter with its value,\n",
      "                   unit, status, 1-sigma and 2-sigma bound and\n",
      "                   relative bound (status on_lower_bound or\n",
      "                   on_upper_bound when a bounded fit left it on a\n",
      "                   limit), fit quality, SNR, linewidth, warnings\n",
      "  filename.html    report page: plot of data, fit, lines and\n",
      "                   residual, tables of parameters, fit and steps\n",
      "  filename.svg     the same plot alone, for papers and slides\n",
      "                   (.html and .svg are not written when the\n",
      "                   environment variable MOLVANE_NO_REPORT is 1)\n",
      "  compact.par      the rewritten control file (working directory)\n",
      "  start_verbose.par the verbose control file, next to start.par\n",
      "                   (not for a control file in the older layout, which\n",
      "                   is written back as compact.par only)\n\n",
      "With convention sage the SAGE display file .ddd.filename is copied\n",
      "to .ddd.filename.org, .ddd.filename.fit and .ddd.filename.res.\n",
      "Errors are twice the Cramer-Rao standard deviation.\n\n",
      "Every result file is written whole or not at all: it is written\n",
      "under a hidden temporary name in its folder and renamed when\n",
      "complete, so a killed run leaves the old file or the new one.\n",
      "filename.mat is written last, and only when every other result was\n",
      "written whole. A result that cannot be written whole (disk full,\n",
      "folder not writable) is reported, filename.mat is not written and\n",
      "the run ends with exit status 1.\n",
      separator,
      "                                  hlp_txt6; last updated 28-01-1999\n",
  };
  put_all(lines);
}

// Explains the three values of algor and when a step stops. The advice to let a
// Levenberg-Marquardt step follow a random search rests on run_strategy: between two steps it
// restores the data from their copies and cuts them for the next step, but leaves the parameters
// alone, so each step starts from the point the one before it reached.
void help_text_7() {
  // The 2 h in the quality number counts values, not points, as a complex point has a real and an
  // imaginary part. The interval 800 to 1200 includes both ends, so h is 401 and there are 802
  // values. With sigma 2, unit weights and only noise left, the sum is about 802 * 4 = 3208, and
  // sqrt(3208 / 802) / 2 = 1. The text ties h to strategy step 1, and the code does so too: both
  // calls of print_fit_quality in driver/fit_run.cpp pass hrange[1], whatever interval the last
  // step used.
  static constexpr const char* lines[] = {
      "\n\n              NON LINEAR LEAST SQUARE MINIMIZATION                    \n",
      "              ------------------------------------                    \n\n",
      "molvane minimises the weighted sum of squares\n\n",
      "      chi2 = sum over the fitted points k of w[k] * |x[k] - y[k]|^2\n\n",
      "between the measured spectrum x and the model spectrum y. The sum\n",
      "runs in the frequency domain over the point intervals of the\n",
      "strategy step; the parameters (area, frequency, widths, phase) are\n",
      "those of the time-domain model, which the FFT turns into y.\n\n",
      "Three algorithms are available per strategy step:\n\n",
      "  3  Levenberg-Marquardt (recommended): the model's derivatives at\n",
      "     every fitted point, computed in closed form, and a damped\n",
      "     Gauss-Newton step in every iteration. It reaches the least-\n",
      "     squares minimum in a few iterations, also with overlapping\n",
      "     lines, so that the error bounds hold. With ranges 1 or 3 every\n",
      "     parameter stays inside its range; with every ranges the line\n",
      "     widths stay at 0 or above (a Gaussian width is moved as its\n",
      "     square). A parameter that ends on a bound is a warning naming\n",
      "     the line and the parameter (it may have traded signal with a\n",
      "     neighbour). It stops when the predicted and the actual fall\n",
      "     of chi2 are both below 2e-3 in units of the noise, when chi2\n",
      "     falls by less than f__tol (relative), when the step or the\n",
      "     gradient vanishes, or after niter iterations.\n",
      "  2  conjugate gradients (Polak-Ribiere) with a numerical gradient\n",
      "     and a line search by bracketing and Brent's method. The\n",
      "     parameters are not bounded. Slow on overlapping lines, where it\n",
      "     may stop before the minimum.\n",
      "  1  constrained random search: trial points are drawn inside the\n",
      "     ranges of the prior knowledge, and the search narrows around\n",
      "     the best point found. No parameter ever leaves its range. Use\n",
      "     it for poor starting values and low signal-to-noise, followed\n",
      "     by a Levenberg-Marquardt step.\n\n",
      "A step that reaches its iteration limit says so with a warning;\n",
      "the .fitres file records why every step stopped.\n\n",
      "Fit quality number FQ: the root mean square of the residual over\n",
      "the fitted points divided by the noise deviation of the real part,\n",
      "  FQ = sqrt(sum of w[k] |x[k] - y[k]|^2 / (2 h)) / sigma,\n",
      "h being the number of fitted points of strategy step 1. About 1 when\n",
      "the model leaves only noise; clearly above 1 when structure is left\n",
      "(a missing line, a baseline); clearly below 1 when sigma is too\n",
      "large, usually a noise region that holds signal (molvane -h 3).\n",
      separator,
      "                                hlp_txt7; last updated 20-08-1998\n",
  };
  put_all(lines);
}

// Treats a pattern as one line with five attributes, of which the area is a plain factor. Inside
// the fit that parameter also carries the pattern's normalisation: prepare_fit multiplies it in,
// and bounds_and_copies and print_dead_time_areas divide it out again. The number a user reads in
// the tables is therefore the factor described here, not the value the minimiser works on.
void help_text_8() {
  // The sample file has to satisfy its own rules, since readers will copy it: number_of_lines 2
  // stands above two rows, and each voigt row has seven words, a name, the type and five numbers,
  // matching the seven column titles. A lorentz row leaves out gauss_width and a gauss row leaves
  // out lorentz_width, so both have six. A .bin pattern needs the data's own number of points,
  // 16384 bytes for 2048 of them. The 4096 at the end repeats the limit in topic 1.
  static constexpr const char* lines[] = {
      "\n\n                        PATTERNS AND PRIOR KNOWLEDGE \n",
      "                        ---------------------------- \n\n",
      "A pattern is a complex array, typically the spectrum of one\n",
      "metabolite, whose internal ratios, shifts, widths and phases are\n",
      "frozen. In the fit it behaves like a single line with five\n",
      "attributes: shift, extra Gaussian broadening, extra Lorentzian\n",
      "broadening, extra zero-order phase and area factor. Like a line it\n",
      "can be fixed or tied to lines and other patterns, and it may be\n",
      "multiplied by the line-shape function.\n\n",
      "Patterns are named in the control file (pattrn, then one path per\n",
      "pattern) and come in two kinds:\n\n",
      "  .bin  a binary spectrum (frequency domain) with the same number\n",
      "        of points and the same first-order phase as the data.\n",
      "  .pat  a parametric text file that lists the lines of the pattern:\n\n",
      "        start_pattern\n",
      "        number_of_lines 2\n",
      "        parameters\n",
      "        name  line_type  area  frequency  gauss_width  zero_phase  lorentz_width\n",
      "        name1 voigt 1.299E+06 1.270E+03 5.02E+00 9.5E+00 3.92E+00\n",
      "        name2 voigt 4.247E+06 1.457E+03 4.11E+00 9.5E+00 2.97E+00\n",
      "        end_of_pattern\n\n",
      "        line_type is voigt (area, frequency, gauss_width, zero_phase,\n",
      "        lorentz_width), lorentz (area, frequency, zero_phase,\n",
      "        lorentz_width) or gauss (area, frequency, gauss_width,\n",
      "        zero_phase). Frequencies and widths in Hz, phases in degrees.\n\n",
      "WARNING: every keyword (start_pattern, number_of_lines, parameters\n",
      "and the column titles, end_of_pattern) must be present; a pattern\n",
      "file that does not follow this layout stops the run.\n",
      "A pattern holds at most 4096 points.\n",
      "                                         hlp_txt8; last updated 28-01-1999\n",
  };
  put_all(lines);
}

// Prints the menu of topics as a framed table, one call per row instead of a table of lines. The
// menu lists topics 0 to 8 and not itself. Its numbers are plain text, so the row and the matching
// case in display_help_text have to be added or changed together; a row without a case would send
// the user to the message about an illegal number.
void help_text_9() {
  // The rule is printed four times from this one string: around the title, and above and below the
  // column heading. The heading and the rows are padded with blanks to the same width, so a longer
  // rule needs wider rows as well, or the right-hand bars no longer meet its end.
  static constexpr const char* dashes =
      "-----------------------------------------------------------------------\n";
  put(dashes);
  put("///////////////////////////molvane help/////////////////////////////// \n");
  put(dashes);
  put("\n\n\nOverview help: \n\n");
  put(dashes);
  put("|    if you enter        |    molvane responds with help on           |\n");
  put(dashes);
  // The number after -h is the argument that display_help_text receives as n. A longer description
  // has to take its place from the blanks in front of the closing bar, which must stay in its
  // column.
  put("| {prompt} molvane -h 0  |  about molvane                             |\n");
  put("| {prompt} molvane -h 1  |  general program characteristics           |\n");
  put("| {prompt} molvane -h 2  |  input data file format                    |\n");
  put("| {prompt} molvane -h 3  |  starting value and fitcontrol file format |\n");
  put("| {prompt} molvane -h 4  |  description of output compact.par file    |\n");
  put("| {prompt} molvane -h 5  |  description of output .exl file           |\n");
  put("| {prompt} molvane -h 6  |  description of all binary output files    |\n");
  put("| {prompt} molvane -h 7  |  description of used minimization routines |\n");
  put("| {prompt} molvane -h 8  |  description on the usage of patterns      |\n");
  // Written out instead of using dashes because it ends in two line breaks, which leaves an empty
  // line between the table and whatever the terminal shows next.
  put("-----------------------------------------------------------------------\n\n");
}

// Chooses the topic for the number n and ends in one of three ways: topics 0 to 8 print and return
// to the caller, 9 prints the menu and asks for the end of the run with 1, and any other number,
// negative ones included, prints a message and asks for it with -1. A caller can count on going on
// only after 0 to 8, so work that must be done in every case has to come before the call.
void display_help_text(int n) {
  // A new topic needs its own case here and its row in help_text_9. The number 9 is taken by the
  // menu, so the next free one is 10, which now ends in the default branch.
  switch (n) {
    case 0: help_text_0(); return;
    case 1: help_text_1(); return;
    case 2: help_text_2(); return;
    case 3: help_text_3(); return;
    case 4: help_text_4(); return;
    case 5: help_text_5(); return;
    case 6: help_text_6(); return;
    case 7: help_text_7(); return;
    case 8: help_text_8(); return;
    // Unlike the cases above, this one has no return of its own: it relies on end_run not coming
    // back. If end_run did return, control would run on into the default branch and print the
    // message about an illegal number under the menu.
    case 9:
      help_text_9();
      // The same argument that FitSpectrum passes when a result file could not be written whole,
      // so the menu does not count as a successful fit for a script that looks at how the run
      // ended.
      end_run(1);
    // Reached for numbers below 0 and above 9. The message goes through console_printf, not
    // through put, and its strings are read as formats, so a percent sign added to them would have
    // to be doubled.
    default:
      console_printf("\nyou entered an illegal help text number\n");
      console_printf("pease try again !\n\n");
      // The value differs from the 1 used for the menu, which keeps a mistyped topic number apart
      // from a request for the overview.
      end_run(-1);
  }
}
