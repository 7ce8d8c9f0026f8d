// Whether a spectrometer frequency fits the nucleus it is given for: the
// field it implies should be one at which scanners are built. A plain FID
// imported without --nucleus is taken as 1H; when its frequency belongs to
// another nucleus at a common field, the peak table would be placed on the
// wrong axis without a word.
#pragma once

#include <string>

// Field strength in tesla of `nucleus` resonating at `mhz`; 0 when the
// nucleus is not known.
double field_of(const std::string& nucleus, double mhz);

// "" when the field of `nucleus` at `mhz` is a common one (or the nucleus is
// not known); else a warning naming that field and every known nucleus for
// which `mhz` means a common field.
std::string nucleus_field_warning(const std::string& nucleus, double mhz);
