// The shipped constants of quantification (1H brain at 3 T), as written in
// data/relaxation_3t.csv with their published sources, and the filling of
// every constant the control file and the sidecar leave unset.
#pragma once

#include <string>

#include "core/quant_record.h"

// One row of the defaults table.
struct QuantDefault {
  const char* key;       // setting keyword, e.g. "water_t1"
  const char* name;      // metabolite name or "*" for metabolite_t1/t2, "" otherwise
  double value[3];       // one value, or GM WM CSF
  int count;             // 1 or 3 values
  const char* source;    // publication
};

// The table, and its number of rows.
const QuantDefault* quant_defaults(int& n);

// Source text of the values taken from the table.
extern const char* const defaults_source;

// Fills every constant of s that is not set from the table, marking each
// with defaults_source (and the publication). Tissue fractions, TE and TR
// have no defaults and stay unset.
void fill_quant_defaults(QuantSettings& s);
