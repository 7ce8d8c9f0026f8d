/*
 * Turns the fits of a batch into images with one value per voxel and volume. build_maps groups the
 * fits by import folder, finds the source file and its grid, and lets fill_maps place each fit's
 * values by its spectrum index. The result stays in memory as EntryMaps, from which
 * write_entry_maps writes the images and their index and central_slice takes a plane. An entry or
 * a fit that cannot be placed adds a note and is skipped, without stopping the others.
 */
#include "batch/maps.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "batch/table.h"

namespace batch {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// A figure as float32: beyond the range of floats, infinity of its sign.
float to_float(double v) {
  // The limits are tested first because casting a double beyond the range of float is undefined.
  // NaN fails both tests and is passed on as NaN.
  constexpr double top = std::numeric_limits<float>::max();
  if (v > top) return std::numeric_limits<float>::infinity();
  if (v < -top) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// The entry of a fit's spectrum: its import folder (imports/NAME), which
// names the NIfTI-MRS file in source.txt.
struct Entry {
  std::string name;
  fs::path folder;
  // These point into the vector given to build_maps, which must outlive the entry and not grow
  // meanwhile.
  std::vector<const BatchFit*> fits;
};

// Entries come out in the order in which their first fit appears; by_folder just holds their
// positions in out.
std::vector<Entry> entries_of(const std::vector<BatchFit>& fits) {
  std::vector<Entry> out;
  std::map<fs::path, std::size_t> by_folder;
  for (const BatchFit& f : fits) {
    if (f.spectrum_index.empty() || f.data_file.empty()) continue;
    const fs::path folder = f.data_file.parent_path();
    const auto [it, fresh] = by_folder.emplace(folder, out.size());
    if (fresh) out.push_back({folder.filename().string(), folder, {}});
    out[it->second].fits.push_back(&f);
  }
  return out;
}

std::string first_line(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string line;
  // A file that is missing or empty leaves line empty, which build_maps reports as a source that
  // is not named.
  std::getline(in, line);
  return line;
}

// The batch.csv column of a higher dimension: "DIM_DYN" -> "index_dyn".
std::string index_column(std::string tag) {
  if (tag.rfind("DIM_", 0) == 0) tag.erase(0, 4);
  for (char& c : tag)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return "index_" + tag;
}

// Where a fit's values go in a map; false when its index has no place in
// the grid.
bool offset_of(const GridGeometry& g, const SpectrumIndex& index, std::int64_t& offset) {
  // A dimension of size 1 has no column (its default tag may be another's).
  auto value = [&](const std::string& column, std::int64_t size, std::int64_t& v) {
    // Yields 0 for a dimension of size 1. A larger one must have its column in the index, with a
    // value from 0 to size - 1.
    v = 0;
    if (size == 1) return true;
    bool found = false;
    for (const auto& [c, x] : index)
      if (c == column) {
        v = x;
        found = true;
      }
    return found && v >= 0 && v < size;
  };
  static const char* const spatial[3] = {"index_x", "index_y", "index_z"};
  // Places 0 to 2 hold x, y and z, and 3 to 5 the dimensions 5 to 7.
  std::int64_t at[6];
  for (int d = 0; d < 3; ++d)
    if (!value(spatial[d], g.size[d], at[d]) || !value(index_column(g.higher_tags[d]), g.higher[d], at[3 + d]))
      return false;
  // The x index runs fastest, as in the image data. In a grid of 4 x 3 x 2, the voxel (1, 2, 1) is
  // 1 + 4 * (2 + 3 * 1) = 21; in volume 2 its offset is 21 + 24 * 2 = 69.
  const std::int64_t voxel = at[0] + g.size[0] * (at[1] + g.size[1] * at[2]);
  const std::int64_t volume = at[3] + g.higher[0] * (at[4] + g.higher[1] * at[5]);
  offset = voxel + g.voxels() * volume;
  return true;
}

// The maps of one entry whose grid is known.
void fill_maps(EntryMaps& e, const Entry& entry, std::vector<std::string>& notes) {
  const std::size_t n = static_cast<std::size_t>(e.grid.voxels() * e.grid.volumes());
  std::map<std::string, std::size_t> slot;
  // Finds a map by name or makes it, using fill just when it is new. The reference does not
  // survive the making of another map, since e.maps may move its elements, so it is fetched again
  // for each use.
  auto map_of = [&](const std::string& name, float fill) -> std::vector<float>& {
    const auto [it, fresh] = slot.emplace(name, e.maps.size());
    if (fresh) e.maps.push_back({name, std::vector<float>(n, fill)});
    return e.maps[it->second].values;
  };
  // Made before the loop so that both maps exist, and come first, even when no fit finds a place.
  map_of("mask", 0.0f);
  map_of("ending", nan_f);
  for (const BatchFit* f : entry.fits) {
    std::int64_t at = 0;
    if (!offset_of(e.grid, f->spectrum_index, at)) {
      notes.push_back("maps of " + e.name + ": fit " + f->name + " has no place in the grid of " + e.source.string());
      continue;
    }
    const std::size_t i = static_cast<std::size_t>(at);
    // Set for failed fits as well, so NaN in this map means that no fit was placed at that point.
    map_of("ending", nan_f)[i] = static_cast<float>(ending_code(f->status));
    if (!is_fitted(f->status)) continue;
    map_of("mask", 0.0f)[i] = 1.0f;
    // A quantity that one fit lacks stays NaN there, because its map was filled with NaN when
    // first made.
    for (const auto& [name, v] : f->quantities) map_of(name, nan_f)[i] = to_float(v);
  }
}

std::string description_of(const std::string& quantity) {
  std::string d = "molvane-batch map " + quantity;
  // 79 characters and the closing null fill the 80 bytes of the header's descrip field.
  if (d.size() > 79) d.resize(79);
  return d;
}

json index_json(const EntryMaps& e) {
  json codes = json::object();
  for (const EndingCode& c : ending_codes) codes[c.status] = c.code;
  codes["other"] = ending_code_other;
  json volume_dims = json::array();
  for (int d = 0; d < 3; ++d)
    if (e.grid.higher[d] > 1) volume_dims.push_back({{"tag", e.grid.higher_tags[d]}, {"size", e.grid.higher[d]}});
  json maps = json::array();
  // The file name must be built as in write_entry_maps, or the index would point to files that do
  // not exist.
  for (const QuantityMap& m : e.maps)
    maps.push_back({{"quantity", m.name}, {"file", quantity_file_name(m.name) + ".nii.gz"}});
  return {{"entry", e.name},
          {"source", e.source.string()},
          {"grid", {e.grid.size[0], e.grid.size[1], e.grid.size[2]}},
          {"volumes", e.grid.volumes()},
          {"volume_dimensions", std::move(volume_dims)},
          {"ending_codes", std::move(codes)},
          {"maps", std::move(maps)}};
}

}  // namespace

std::vector<EntryMaps> build_maps(const std::vector<BatchFit>& fits, std::vector<std::string>& notes) {
  std::vector<EntryMaps> out;
  for (const Entry& entry : entries_of(fits)) {
    EntryMaps e;
    e.name = entry.name;
    const fs::path source_txt = entry.folder / "source.txt";
    e.source = first_line(source_txt);
    std::string error;
    if (e.source.empty()) {
      notes.push_back("no maps of " + entry.name + ": " + source_txt.string() + " does not name its NIfTI-MRS file");
      continue;
    }
    if (!read_grid_geometry(e.source, e.grid, error)) {
      notes.push_back("no maps of " + entry.name + ": " + error);
      continue;
    }
    if (e.grid.voxels() < 2) continue;  // a single voxel: the table says it all
    fill_maps(e, entry, notes);
    out.push_back(std::move(e));
  }
  return out;
}

// Writes the images, then removes old ones, and writes maps.json last, so a failed image write
// returns before the index is replaced.
bool write_entry_maps(const fs::path& out, const EntryMaps& e, std::string& error) {
  const fs::path folder = out / "maps" / quantity_file_name(e.name);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error = "cannot make the folder " + folder.string() + ": " + ec.message();
    return false;
  }
  std::set<std::string> files;
  for (const QuantityMap& m : e.maps) {
    const std::string file = quantity_file_name(m.name) + ".nii.gz";
    if (!files.insert(file).second) continue;  // two names that make one file name: the first is kept
    if (!write_float_map(folder / file, e.grid, e.grid.volumes(), m.values, description_of(m.name), error))
      return false;
  }
  // Collected first and removed afterwards, so the folder does not change while it is being read.
  std::vector<fs::path> stale;
  for (const auto& d : fs::directory_iterator(folder, ec)) {
    const std::string f = d.path().filename().string();
    // Matches images of an earlier run whose quantity is gone. Names with a leading dot are left
    // alone, as write_float_map's temporaries have one.
    if (f.size() > 7 && f.compare(f.size() - 7, 7, ".nii.gz") == 0 && f[0] != '.' && !files.count(f))
      stale.push_back(d.path());
  }
  for (const fs::path& p : stale) fs::remove(p, ec);
  return write_file_atomic(folder / "maps.json", index_json(e).dump(1) + "\n", error);
}

std::vector<float> central_slice(const EntryMaps& e, const QuantityMap& m) {
  // Halving rounds down: 5 slices give index 2, 4 also give 2, and a single slice gives 0.
  const std::int64_t nx = e.grid.size[0], ny = e.grid.size[1], z = e.grid.size[2] / 2;
  std::vector<float> out(static_cast<std::size_t>(nx * ny));
  // There is no volume offset, so the plane comes from the first volume, with x fastest.
  for (std::int64_t i = 0; i < nx * ny; ++i) out[static_cast<std::size_t>(i)] = m.values[static_cast<std::size_t>(z * nx * ny + i)];
  return out;
}

}  // namespace batch
