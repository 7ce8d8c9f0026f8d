// Writes the seed corpus of the NIfTI-MRS fuzz target: small valid files of
// each version, compression and data type, with higher dimensions.
#include <cstdio>
#include <string>

#include "io/nifti_mrs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: nifti_mrs_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int written = 0;
  for (int version : {1, 2})
    for (bool c128 : {false, true})
      for (const char* ext : {".nii", ".nii.gz"}) {
        NiftiMrsContent s;
        s.nifti_version = version;
        s.complex128 = c128;
        s.dims = {1, 1, 1, 8, 2, 1, 1};
        s.ndim = 5;
        s.dwell = 0.5;
        s.time_unit = 16;
        s.header_json = R"({"SpectrometerFrequency":[123.2],"ResonantNucleus":["1H"],"dim_5":"DIM_COIL",)"
                        R"("AcquisitionStartTime":0.001})";
        for (int i = 0; i < 16; ++i) s.data.push_back({double(i), -double(i)});
        const std::string name = dir + "/seed_v" + std::to_string(version) + (c128 ? "_c128" : "_c64") + ext;
        std::string error;
        if (write_nifti_mrs(name, s, error)) ++written;
        else std::printf("nifti_mrs_seeds: %s\n", error.c_str());
      }
  return written == 8 ? 0 : 1;
}
