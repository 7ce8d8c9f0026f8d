// Float32 NIfTI images in the voxel grid of a NIfTI-MRS file: the grid's
// geometry (sizes, qform, sform, spatial units) read from the source file,
// and one map written with nifti_clib through a temporary file and a rename.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace batch {

struct GridGeometry {
  std::array<std::int64_t, 3> size{1, 1, 1};    // x, y, z
  std::array<std::int64_t, 3> higher{1, 1, 1};  // dims 5, 6, 7 of the source
  std::array<std::string, 3> higher_tags;       // "DIM_COIL", "DIM_DYN", ...
  double pixdim[3] = {1, 1, 1};
  int qform_code = 0, sform_code = 0;
  double quatern_b = 0, quatern_c = 0, quatern_d = 0, qoffset[3] = {0, 0, 0}, qfac = 1;
  double sform[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  int xyz_units = 0;  // NIfTI unit code of the spatial dimensions

  std::int64_t voxels() const { return size[0] * size[1] * size[2]; }
  std::int64_t volumes() const { return higher[0] * higher[1] * higher[2]; }
};

// Reads the geometry of a NIfTI-MRS file (checked as the importer checks
// it); false with a one-line reason.
bool read_grid_geometry(const std::filesystem::path& nifti, GridGeometry& out, std::string& error);

// Writes `values` (x fastest, then y, z and the volume; voxels() x volumes
// numbers) as a float32 NIfTI-1 image with the grid's geometry: 3-D for one
// volume, else 4-D. `description` goes into the header's descrip field. The
// image appears under `path` whole or not at all; false with a message.
bool write_float_map(const std::filesystem::path& path, const GridGeometry& grid, std::int64_t volumes,
                     const std::vector<float>& values, const std::string& description, std::string& error);

}  // namespace batch
