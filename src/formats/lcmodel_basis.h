// LCModel's .BASIS file: a whole basis set in one text file. After the
// groups $SEQPAR (HZPPPM, ...) and $BASIS1 (BADELT, NDATAB, ...) every
// element has an optional $NMUSED group, a $BASIS group (METABO, CONC,
// TRAMP, VOLUME, ISHIFT) and the 2 x NDATAB numbers of its spectrum, in the
// order of a discrete Fourier transform (the receiver frequency first),
// rolled by ISHIFT points. The spectrum is that of a FID with LCModel's
// sense of rotation: the reader returns the conjugate FID.
#pragma once

#include <string>
#include <vector>

#include "formats/signal.h"

// Reads the text of `path` into one signal per element, in file order.
// False with a message naming the file and the line.
bool read_lcmodel_basis(const std::string& text, const std::string& path, std::vector<Signal>& out,
                        std::string& error);
