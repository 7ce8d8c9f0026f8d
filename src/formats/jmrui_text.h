// jMRUI's text export: a header of "Key: value" lines (PointsInDataset,
// DatasetsInFile, SamplingInterval in ms, TransmitterFrequency in Hz,
// SignalNames joined by ';', ...), the line "Signal and FFT", a line of
// column titles, then per signal a line "Signal N out of M in file" and
// one line per point: the real and imaginary part of the FID (and, in a
// third and fourth column, of its spectrum, which is not read). The FID
// has the sense of rotation of NIfTI-MRS.
#pragma once

#include <string>
#include <vector>

#include "formats/signal.h"

// True when the text starts like a jMRUI text file (its first line, or a
// header line "PointsInDataset:" before any data).
bool looks_like_jmrui_text(const std::string& text);

// Reads the text of `path` into one signal per dataset, named from
// SignalNames when it lists one name per dataset. False with a message
// naming the file and the line.
bool read_jmrui_text(const std::string& text, const std::string& path, std::vector<Signal>& out, std::string& error);
