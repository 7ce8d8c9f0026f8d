// LCModel's .RAW and .H2O files: a time-domain signal (a spectrum's FID, its
// water reference, or one basis element made for LCModel's makebasis) as
// namelist groups ($SEQPAR, $NMID) followed by the real and imaginary part
// of every point. LCModel stores the opposite sense of rotation to
// NIfTI-MRS: the reader conjugates.
#pragma once

#include <string>

#include "formats/signal.h"

// Reads the text of `path` (named in messages). Fills name from ID (else
// empty), dwell from DWELLTIME, DELTAT or BADELT and the field from HZPPPM
// when the groups carry them, and scale = TRAMP / (VOLUME x CONC) (each 1
// when absent). False with a message naming the file and the line.
bool read_lcmodel_raw(const std::string& text, const std::string& path, Signal& out, std::string& error);

// Points a signal may hold.
constexpr std::size_t max_signal_points = 1u << 22;
