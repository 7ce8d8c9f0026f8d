#include "import/nucleus_field.h"

#include <cmath>
#include <cstdio>

namespace {

// Gyromagnetic ratios over 2 pi, MHz per tesla (magnitudes).
struct Nucleus {
  const char* name;
  double mhz_per_tesla;
};
constexpr Nucleus nuclei[] = {{"1H", 42.577}, {"2H", 6.536}, {"3He", 32.434}, {"7Li", 16.546},
                              {"13C", 10.708}, {"15N", 4.316}, {"17O", 5.772}, {"19F", 40.078},
                              {"23Na", 11.262}, {"31P", 17.235}, {"129Xe", 11.777}};

// Fields of clinical and research scanners, tesla.
constexpr double common_fields[] = {1.0, 1.5, 2.9, 3.0, 4.0, 4.7, 5.0, 7.0, 9.4, 10.5, 11.7, 14.1, 15.2, 17.6, 21.1};

// Fields of clinical scanners, where the other readings of a frequency are
// looked for.
constexpr double clinical_fields[] = {1.5, 2.9, 3.0, 7.0};

// Nuclei of in-vivo spectroscopy that a frequency may be meant for.
constexpr const char* usual_nuclei[] = {"1H", "2H", "13C", "19F", "23Na", "31P"};

// The field of `fields` within `tol` (relative) of `tesla`, or 0.
template <std::size_t N>
double field_near(double tesla, const double (&fields)[N], double tol) {
  for (double f : fields)
    if (std::fabs(tesla - f) <= tol * f) return f;
  return 0;
}

double common_field_near(double tesla) { return field_near(tesla, common_fields, 0.02); }

}  // namespace

double field_of(const std::string& nucleus, double mhz) {
  for (const Nucleus& n : nuclei)
    if (nucleus == n.name) return mhz / n.mhz_per_tesla;
  return 0;
}

std::string nucleus_field_warning(const std::string& nucleus, double mhz) {
  const double tesla = field_of(nucleus, mhz);
  if (!(mhz > 0) || tesla == 0 || common_field_near(tesla) > 0) return "";
  char buf[200];
  std::snprintf(buf, sizeof buf, "%.6g MHz is %s at %.3g T, not a common field strength", mhz, nucleus.c_str(),
                tesla);
  std::string text = buf;
  std::string others;
  for (const char* name : usual_nuclei) {
    const double t = field_of(name, mhz);
    if (nucleus == name || field_near(t, clinical_fields, 0.01) == 0) continue;
    std::snprintf(buf, sizeof buf, "%s%s at %.3g T", others.empty() ? "" : " or ", name, t);
    others += buf;
  }
  if (!others.empty())
    text += "; it is " + others + " (give --nucleus if the data are of another nucleus)";
  else
    text += "; check --mhz and --nucleus";
  return text;
}
