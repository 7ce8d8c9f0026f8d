/*
 * Reads the voxel grid of a NIfTI-MRS file and writes float maps on that grid. read_grid_geometry
 * fills a GridGeometry, which write_float_map later hands to make_image to rebuild the same
 * position and orientation in a new header. A map goes to a temporary file that is closed, synced
 * and then renamed, in that order, so that a failed write does not leave half an image under the
 * final name.
 */
#include "batch/map_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <nifti2_io.h>

#include "batch/table.h"
#include "io/nifti_mrs.h"

namespace batch {
namespace fs = std::filesystem;

namespace {

struct NimFree {
  void operator()(nifti_image* nim) const { nifti_image_free(nim); }
};
using NimPtr = std::unique_ptr<nifti_image, NimFree>;

// Flushes a closed file to the disk; false with errno set.
bool sync_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  // close may change errno, so the value from fsync is put back for the caller's message.
  errno = saved;
  return ok;
}

// A new float32 image of the grid with its geometry and the values.
NimPtr make_image(const GridGeometry& g, std::int64_t volumes, const std::vector<float>& values,
                  const std::string& description) {
  // The first entry is the number of dimensions: one volume makes a 3-D image, more make it 4-D.
  const std::int64_t dims[8] = {volumes > 1 ? 4 : 3, g.size[0], g.size[1], g.size[2], volumes, 1, 1, 1};
  NimPtr nim(nifti_make_new_nim(dims, NIFTI_TYPE_FLOAT32, 1));
  if (!nim) return nim;
  for (int d = 0; d < 3; ++d) nim->pixdim[d + 1] = g.pixdim[d];
  nim->dx = g.pixdim[0];
  nim->dy = g.pixdim[1];
  nim->dz = g.pixdim[2];
  nim->pixdim[4] = nim->dt = 1;  // the volumes are indices, not times
  nim->xyz_units = g.xyz_units;
  nim->time_units = NIFTI_UNITS_UNKNOWN;
  nim->qform_code = g.qform_code;
  nim->quatern_b = g.quatern_b;
  nim->quatern_c = g.quatern_c;
  nim->quatern_d = g.quatern_d;
  nim->qoffset_x = g.qoffset[0];
  nim->qoffset_y = g.qoffset[1];
  nim->qoffset_z = g.qoffset[2];
  // The quaternion form allows just -1 or 1 here, so other values are reduced to their sign, with
  // 0 taken as 1.
  nim->qfac = g.qfac < 0 ? -1 : 1;
  nim->qto_xyz = nifti_quatern_to_dmat44(nim->quatern_b, nim->quatern_c, nim->quatern_d, nim->qoffset_x,
                                         nim->qoffset_y, nim->qoffset_z, nim->dx, nim->dy, nim->dz, nim->qfac);
  nim->sform_code = g.sform_code;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) nim->sto_xyz.m[r][c] = g.sform[r][c];
  nim->sto_xyz.m[3][0] = nim->sto_xyz.m[3][1] = nim->sto_xyz.m[3][2] = 0;
  nim->sto_xyz.m[3][3] = 1;
  nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
  // Cuts a description that is too long for the fixed header field and still ends it with a null.
  std::snprintf(nim->descrip, sizeof nim->descrip, "%s", description.c_str());
  // Copies as many numbers as values holds, so the count must match the dims; write_float_map
  // checks that beforehand.
  std::memcpy(nim->data, values.data(), values.size() * sizeof(float));
  return nim;
}

}  // namespace

bool read_grid_geometry(const fs::path& nifti, GridGeometry& out, std::string& error) {
  out = GridGeometry{};
  NiftiMrs mrs;  // the same checks as the import, before the library reads the header again
  if (!read_nifti_mrs(nifti.string(), mrs, error)) return false;
  nifti_set_debug_level(0);
  // The 0 asks for the header alone; the spectra are not loaded a second time.
  NimPtr nim(nifti_image_read(nifti.c_str(), 0));
  if (!nim) {
    error = "the NIfTI header of " + nifti.string() + " cannot be read";
    return false;
  }
  for (int d = 0; d < 3; ++d) {
    out.size[d] = mrs.dims[d];
    out.higher[d] = mrs.dims[dim_5 + d];
    out.higher_tags[d] = mrs.dim_tags[d];
    out.pixdim[d] = nim->pixdim[d + 1];
  }
  out.qform_code = nim->qform_code;
  out.sform_code = nim->sform_code;
  out.quatern_b = nim->quatern_b;
  out.quatern_c = nim->quatern_c;
  out.quatern_d = nim->quatern_d;
  out.qoffset[0] = nim->qoffset_x;
  out.qoffset[1] = nim->qoffset_y;
  out.qoffset[2] = nim->qoffset_z;
  out.qfac = nim->qfac;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out.sform[r][c] = nim->sto_xyz.m[r][c];
  out.xyz_units = nim->xyz_units;
  return true;
}

bool write_float_map(const fs::path& path, const GridGeometry& grid, std::int64_t volumes,
                     const std::vector<float>& values, const std::string& description, std::string& error) {
  // Keeps make_image from copying past the image's data or leaving part of it unset.
  if (volumes < 1 || static_cast<std::int64_t>(values.size()) != grid.voxels() * volumes) {
    error = "the map " + path.string() + " does not fit its grid";
    return false;
  }
  nifti_set_debug_level(0);
  NimPtr nim = make_image(grid, volumes, values, description);
  if (!nim) {
    error = "cannot make the image of " + path.string();
    return false;
  }
  // The temporary keeps the extension, from which the library takes the
  // file type and the compression.
  const fs::path tmp =
      path.parent_path() / ("." + path.filename().string() + ".tmp" + std::to_string(::getpid()) + ".nii.gz");
  if (nifti_set_filenames(nim.get(), tmp.c_str(), 0, 1) != 0) {
    error = "cannot name the temporary of " + path.string();
    return false;
  }
  // Cleared so that a failure which sets no errno does not report the reason of some earlier call.
  errno = 0;
  znzFile fp = nifti_image_write_hdr_img(nim.get(), 3, "wb");  // header and data, left open
  bool ok = fp != nullptr;
  int saved = errno;
  // Closing writes out what the compressor still holds, so a full disk may show up just here. The
  // pointer is closed even when errno was set before.
  if (fp != nullptr && znzclose(fp) != 0) {
    ok = false;
    saved = errno;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (ok && !sync_file(tmp)) {
    ok = false;
    saved = errno;
  }
  if (!rename_or_remove(tmp, path, ok, saved)) {
    error = "cannot write " + path.string() + (saved != 0 ? std::string(": ") + std::strerror(saved) : "");
    return false;
  }
  return true;
}

}  // namespace batch
