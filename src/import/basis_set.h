// A basis set as users have it: an LCModel .BASIS file, or a folder of
// LCModel .RAW files, FSL-MRS .json files or jMRUI .txt files (a single
// jMRUI .txt file may hold them all). Reads every element through the
// format's reader and names it; the format is detected or forced.
#pragma once

#include <string>
#include <vector>

#include "formats/signal.h"

enum class BasisFormat { detect, lcmodel_basis, lcmodel_raw, fsl_json, jmrui_text };

// "lcmodel-basis", "lcmodel-raw", "fsl-json", "jmrui-txt"; false for any other word.
bool parse_basis_format(const std::string& word, BasisFormat& f);
const char* basis_format_label(BasisFormat f);

struct BasisElement {
  Signal signal;
  std::string file;  // the file it came from, for messages
};

struct BasisSet {
  BasisFormat format = BasisFormat::detect;
  std::vector<BasisElement> elements;
};

// Reads the basis at `path`. Every element is named (from the file, else
// after its file), with a name of one word; names are unique. False with
// a message naming the file (and line) at fault.
bool load_basis(const std::string& path, BasisFormat forced, BasisSet& out, std::string& error);

// True for the names of macromolecule and lipid elements: MM*, Mac*, Lip*
// (any case).
bool is_mm_or_lipid(const std::string& name);
