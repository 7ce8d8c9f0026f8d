// The record every reader of another program's file format returns: one
// complex time signal (a basis element or a spectrum's FID) with what the
// file says about its axis. Readers take the file's bytes and fill it;
// they never print and never touch the file system.
#pragma once

#include <complex>
#include <string>
#include <vector>

struct Signal {
  std::string name;  // metabolite or signal name from the file; "" when it has none
  // The FID, turning as exp(+2 pi i nu t) for a line nu Hz above the
  // receiver frequency (as NIfTI-MRS stores it): a reader conjugates where
  // its format stores the other sense.
  std::vector<std::complex<double>> fid;
  double dwell_s = 0;           // 0: the file does not say
  double spectrometer_mhz = 0;  // 0: the file does not say
  bool has_centre_ppm = false;  // whether the file gives the ppm of the receiver frequency
  double centre_ppm = 0;
  // The file's own normalisation of the signal, folded in by the caller as
  // a factor (LCModel: TRAMP / (CONC x VOLUME); 1 for formats without one).
  double scale = 1;
  int data_line = 0;  // line of the file where the signal's numbers start (0: not a text format)
};

// Line and column of byte `pos` of a text, for messages: "line N".
int line_of(const std::string& text, std::size_t pos);
