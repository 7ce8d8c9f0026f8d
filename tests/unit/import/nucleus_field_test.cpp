/*
 * Checks that a frequency is turned into a field strength for the given nucleus, and that an
 * uncommon field brings a warning naming a nucleus that fits better, if there is one.
 */
#include "import/nucleus_field.h"

#include <gtest/gtest.h>

#include <string>

TEST(NucleusField, FrequenciesOfCommonFieldsPassAndOthersNameTheNucleiTheyFit) {
  struct Case {
    const char* nucleus;
    double mhz;
    const char* warning;  // "" when none
  } cases[] = {
      {"1H", 123.2, ""},   // 2.89 T
      {"1H", 63.9, ""},    // 1.5 T
      {"1H", 297.2, ""},   // 7 T
      {"31P", 51.7, ""},   // 3 T
      {"31P", 120.6, ""},  // 7 T
      {"1H", 49.9, "49.9 MHz is 1H at 1.17 T, not a common field strength; it is 31P at 2.9 T"},
      {"31P", 123.2, "123.2 MHz is 31P at 7.15 T, not a common field strength; it is 1H at 2.89 T"},
      {"1H", 25.0, "25 MHz is 1H at 0.587 T, not a common field strength; check --mhz and --nucleus"},
      {"195Pt", 40.0, ""},  // a nucleus the table does not know
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nucleus) + " " + std::to_string(c.mhz));
    const std::string w = nucleus_field_warning(c.nucleus, c.mhz);
    // An empty prefix matches every string, so the cases without a warning need an exact
    // comparison; rfind from position 0 tests the start alone.
    if (std::string(c.warning).empty())
      EXPECT_EQ(w, "");
    else
      EXPECT_EQ(w.rfind(c.warning, 0), 0u) << w;
  }
  EXPECT_NEAR(field_of("1H", 42.577 * 3), 3.0, 1e-12);
}
