// Maps of an MRSI batch entry: for a NIfTI-MRS file with more than one
// voxel, every per-fit quantity of its fits placed in the file's voxel grid
// (NaN where no fit succeeded), a mask of the fitted voxels and a map of the
// ending codes; the higher dimensions the fits kept apart become volumes.
// Written as maps/NAME/QUANTITY.nii.gz with an index, maps/NAME/maps.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_fits.h"
#include "batch/map_image.h"

namespace batch {

struct QuantityMap {
  std::string name;           // the quantity; the file is quantity_file_name(name) + ".nii.gz"
  std::vector<float> values;  // x fastest, then y, z, volume
};

struct EntryMaps {
  std::string name;          // the entry: maps/NAME
  std::filesystem::path source;
  GridGeometry grid;
  std::vector<QuantityMap> maps;  // "mask" and "ending" first, then the quantities in order of first appearance
};

// The maps of every multi-voxel NIfTI-MRS entry of a batch, in order of
// first appearance. An entry whose source file cannot be read, or a fit
// that has no place in the grid, is left out with a line in `notes`.
std::vector<EntryMaps> build_maps(const std::vector<BatchFit>& fits, std::vector<std::string>& notes);

// Writes out/maps/NAME/: one image per map, then maps.json; images of
// quantities a former run had and this one has not are removed. False with
// a message.
bool write_entry_maps(const std::filesystem::path& out, const EntryMaps& entry, std::string& error);

// The central slice (z = size_z / 2) of the first volume of a map, x
// fastest: what the report page draws.
std::vector<float> central_slice(const EntryMaps& entry, const QuantityMap& map);

}  // namespace batch
