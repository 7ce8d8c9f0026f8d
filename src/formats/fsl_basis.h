// FSL-MRS basis files: one JSON file per metabolite whose object "basis"
// holds the FID (basis_re, basis_im), its dwell time in s (basis_dwell),
// the spectrometer frequency in MHz (basis_centre), the line width it was
// simulated with in Hz (basis_width) and the name (basis_name). FSL-MRS
// conjugates these FIDs on reading: they are stored with the opposite
// sense of rotation to NIfTI-MRS, and the reader conjugates them too.
#pragma once

#include <string>

#include "formats/signal.h"

// Reads the JSON text of `path`. False with a message naming the file (and
// the line, for text that is not JSON).
bool read_fsl_basis(const std::string& text, const std::string& path, Signal& out, std::string& error);
