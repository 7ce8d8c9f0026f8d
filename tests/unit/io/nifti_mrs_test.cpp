// The NIfTI-MRS reader: every layout written by the program's own writer
// comes back point for point; files that are not usable NIfTI-MRS are
// refused with a reason.
#include "io/nifti_mrs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_program.h"

namespace {

const std::string mrs_json =
    R"({"SpectrometerFrequency": [123.2], "ResonantNucleus": ["1H"], "dim_5": "DIM_COIL", "dim_6": "DIM_DYN"})";

// A value that tells every point apart: the flat index and a tag.
std::complex<double> value_of(std::int64_t flat) { return {double(flat), -0.5 * double(flat)}; }

NiftiMrsContent content_of(std::array<std::int64_t, 7> dims, int ndim) {
  NiftiMrsContent s;
  s.dims = dims;
  s.ndim = ndim;
  s.dwell = 0.5;
  s.time_unit = 16;  // ms
  s.header_json = mrs_json;
  std::int64_t n = 1;
  for (auto d : dims) n *= d;
  for (std::int64_t i = 0; i < n; ++i) s.data.push_back(value_of(i));
  return s;
}

void truncate_file(const std::filesystem::path& p, double keep) {
  const auto size = std::filesystem::file_size(p);
  std::filesystem::resize_file(p, static_cast<std::uintmax_t>(size * keep));
}

}  // namespace

TEST(NiftiMrsReader, EveryLayoutComesBackPointForPoint) {
  struct Case {
    const char* name;
    int version;
    bool complex128;
    std::array<std::int64_t, 7> dims;
    int ndim;
  };
  const Case cases[] = {
      {"svs.nii", 2, false, {1, 1, 1, 16, 1, 1, 1}, 4},
      {"svs1.nii.gz", 1, false, {1, 1, 1, 16, 1, 1, 1}, 4},
      {"coils_dyns.nii.gz", 2, false, {1, 1, 1, 8, 4, 3, 1}, 6},
      {"mrsi.nii", 1, true, {3, 2, 1, 8, 1, 1, 1}, 4},
      {"edit.nii.gz", 2, true, {1, 1, 1, 8, 2, 2, 2}, 7},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NiftiMrsContent s = content_of(c.dims, c.ndim);
    s.nifti_version = c.version;
    s.complex128 = c.complex128;
    const std::string path = (dir.path() / c.name).string();
    std::string error;
    ASSERT_TRUE(write_nifti_mrs(path, s, error)) << error;
    NiftiMrs m;
    ASSERT_TRUE(read_nifti_mrs(path, m, error)) << error;
    EXPECT_EQ(m.nifti_version, c.version);
    EXPECT_EQ(m.complex128, c.complex128);
    EXPECT_EQ(m.dims, c.dims);
    EXPECT_DOUBLE_EQ(m.dwell_s, 0.5e-3);
    EXPECT_DOUBLE_EQ(m.spectrometer_mhz, 123.2);
    EXPECT_EQ(m.nucleus, "1H");
    // The standard's default tags, for the dimensions the file has only.
    const char* const tags[3] = {"DIM_COIL", "DIM_DYN", "DIM_INDIRECT_0"};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m.dim_tags[k], k + 5 <= c.ndim ? tags[k] : "") << "dim " << k + 5;
    ASSERT_EQ(m.data.size(), s.data.size());
    for (std::size_t i = 0; i < m.data.size(); ++i) ASSERT_EQ(m.data[i], s.data[i]) << i;
    // Point t of the FID at (x, y, z, i5, i6, i7) in NIfTI order.
    const std::array<std::int64_t, 7> at{c.dims[0] - 1, c.dims[1] - 1, 0, 0, c.dims[4] - 1, 0, c.dims[6] - 1};
    const std::int64_t t = 3;
    std::int64_t flat = 0;
    for (int d = 6; d >= 0; --d) flat = flat * c.dims[d] + (d == dim_t ? t : at[d]);
    EXPECT_EQ(m.data[m.fid_offset(at) + t * m.voxel_count()], value_of(flat));
  }
}

TEST(NiftiMrsReader, UnusableFilesAreRefusedWithTheirReason) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    const char* reason;  // a part of the message
    void (*edit)(NiftiMrsContent&);
    double keep;         // fraction of the written file kept
  };
  const Case cases[] = {
      {"no_ext.nii", "no MRS header extension", [](NiftiMrsContent& s) { s.header_json.clear(); }, 1.0},
      {"bad_json.nii", "not valid JSON",
       [](NiftiMrsContent& s) { s.header_json = R"({"SpectrometerFrequency": [123.2], )"; }, 1.0},
      {"no_freq.nii", "lacks the required key SpectrometerFrequency",
       [](NiftiMrsContent& s) { s.header_json = R"({"ResonantNucleus": ["1H"]})"; }, 1.0},
      {"no_nucleus.nii.gz", "lacks the required key ResonantNucleus",
       [](NiftiMrsContent& s) { s.header_json = R"({"SpectrometerFrequency": [123.2]})"; }, 1.0},
      {"bad_freq.nii", "SpectrometerFrequency must be",
       [](NiftiMrsContent& s) { s.header_json = R"({"SpectrometerFrequency": ["x"], "ResonantNucleus": ["1H"]})"; },
       1.0},
      {"real.nii", "is not complex", [](NiftiMrsContent& s) { s.datatype_override = 16; }, 1.0},
      {"dwell0.nii", "dwell time", [](NiftiMrsContent& s) { s.dwell = 0; }, 1.0},
      {"hz_unit.nii", "time unit", [](NiftiMrsContent& s) { s.time_unit = 32; }, 1.0},
      {"short.nii", "shorter than the data", [](NiftiMrsContent&) {}, 0.9},
      {"short.nii.gz", "cannot be read completely", [](NiftiMrsContent&) {}, 0.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NiftiMrsContent s = content_of({1, 1, 1, 1024, 2, 1, 1}, 5);
    c.edit(s);
    const auto path = dir.path() / c.name;
    std::string error;
    ASSERT_TRUE(write_nifti_mrs(path.string(), s, error)) << error;
    if (c.keep < 1.0) truncate_file(path, c.keep);
    NiftiMrs m;
    EXPECT_FALSE(read_nifti_mrs(path.string(), m, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // Header fields that the library itself would trust: a huge number of
  // dimensions, an extension whose size runs past the data offset.
  struct Patch {
    const char* name;
    std::size_t at;
    std::string bytes;
    const char* reason;
  };
  const Patch patches[] = {
      {"ndim.nii", 16, std::string("\x08\x5d\x22\x0a\x6f\x49\x54\x74", 8), "dimensions; the NIfTI-MRS standard needs 4 to 7"},
      {"esize.nii", 544, std::string("\x11\x00\x00\x00", 4), "has an unusable size (17)"},
      {"offset.nii", 168, std::string("\x00\x00\x00\x7f\x00\x00\x00\x00", 8), "data offset (vox_offset) is not usable"},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.name);
    const auto path = dir.path() / p.name;
    std::string error;
    ASSERT_TRUE(write_nifti_mrs(path.string(), content_of({1, 1, 1, 64, 1, 1, 1}, 4), error)) << error;
    std::string bytes = testsupport::read_file(path);
    bytes.replace(p.at, p.bytes.size(), p.bytes);
    dir.write(p.name, bytes);
    NiftiMrs m;
    EXPECT_FALSE(read_nifti_mrs(path.string(), m, error));
    EXPECT_NE(error.find(p.reason), std::string::npos) << error;
  }
  // Not NIfTI at all, compressed or not, and a file that is not there.
  dir.write("text.nii", "SpectrometerFrequency 123.2\n");
  dir.write("empty.nii.gz", "");
  for (const char* name : {"text.nii", "empty.nii.gz"}) {
    NiftiMrs m;
    std::string error;
    EXPECT_FALSE(read_nifti_mrs((dir.path() / name).string(), m, error));
    EXPECT_NE(error.find("is not a NIfTI-1 or NIfTI-2 file"), std::string::npos) << error;
  }
  NiftiMrs m;
  std::string error;
  EXPECT_FALSE(read_nifti_mrs((dir.path() / "missing.nii").string(), m, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// A 5-D file whose dim_5 is DIM_DYN: that is its only tag, so no default
// tag of a dimension it lacks can clash with it.
TEST(NiftiMrsReader, TagsComeOnlyFromTheDimensionsTheFileHas) {
  testsupport::TempDir dir;
  NiftiMrsContent s = content_of({1, 1, 1, 16, 8, 1, 1}, 5);
  s.header_json = R"({"SpectrometerFrequency": [123.2], "ResonantNucleus": ["1H"], "dim_5": "DIM_DYN"})";
  const std::string path = (dir.path() / "dyn8.nii.gz").string();
  std::string error;
  ASSERT_TRUE(write_nifti_mrs(path, s, error)) << error;
  NiftiMrs m;
  ASSERT_TRUE(read_nifti_mrs(path, m, error)) << error;
  EXPECT_EQ(m.dim_tags, (std::array<std::string, 3>{"DIM_DYN", "", ""}));
}

// A FIFO or a device named as the file is refused at once, never waited on.
TEST(NiftiMrsReader, OnlyRegularFilesAreRead) {
  testsupport::TempDir dir;
  const std::string fifo = (dir.path() / "f.nii").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& p : {fifo, std::string("/dev/zero")}) {
    NiftiMrs m;
    std::string error;
    EXPECT_FALSE(read_nifti_mrs(p, m, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
}
