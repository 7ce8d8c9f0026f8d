/*
 * Handles two switches, each kept in FitState as 0 or 1 with 0 the default. The reader's return
 * value says whether the keyword is one of them, and error reports a bad value.
 */
#include "control/extensions_data.h"

bool read_data_setting(FitState& st, const std::vector<std::string>& words, std::string& error) {
  const std::string& key = words[0];
  if (key == "noise_estimate") {
    if (words.size() != 2 || (words[1] != "plain" && words[1] != "detrended")) {
      error = "expected noise_estimate plain or noise_estimate detrended";
      return true;
    }
    st.noise_detrended = words[1] == "detrended" ? 1 : 0;
    return true;
  }
  if (key == "ignore_sidecar") {
    if (words.size() != 2 || (words[1] != "0" && words[1] != "1")) {
      error = "expected ignore_sidecar 0 or ignore_sidecar 1";
      return true;
    }
    st.ignore_sidecar = words[1] == "1" ? 1 : 0;
    return true;
  }
  return false;
}

bool has_data_settings(const FitState& st) { return st.noise_detrended != 0 || st.ignore_sidecar != 0; }

void write_data_settings(std::FILE* f, const FitState& st) {
  // Defaults are not written, so a file that states plain or 0 comes back without that line.
  if (st.noise_detrended != 0) std::fprintf(f, "noise_estimate detrended\n");
  if (st.ignore_sidecar != 0) std::fprintf(f, "ignore_sidecar 1\n");
}
