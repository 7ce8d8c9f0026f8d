// Reading and writing NIfTI-MRS files with nifti_clib. Before the library
// sees a file, its first bytes are checked to be a single-file NIfTI-1 or
// NIfTI-2 header, and the sizes it declares are checked against the file,
// so that the library is only asked to read plausible files.
#include "io/nifti_mrs.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>
#include <nlohmann/json.hpp>

#include <nifti2_io.h>

#include "core/input_file.h"

namespace {

// NIfTI's own numeric codes for the extension, the datatypes and the time units. They are compared
// with raw header fields, before the library has interpreted anything.
constexpr int ecode_mrs = 44;
constexpr int dt_complex64 = 32;
constexpr int dt_complex128 = 1792;
constexpr int dt_complex256 = 2048;
constexpr int unit_sec = 8, unit_msec = 16, unit_usec = 24;

// Lets NimPtr free the image, with its data and extensions, on each early return of the reader and
// the writer.
struct NimFree {
  void operator()(nifti_image* nim) const { nifti_image_free(nim); }
};
using NimPtr = std::unique_ptr<nifti_image, NimFree>;

// Drops the result of gzclose, which is fine after reading. The writer releases its handle and
// closes it itself, because a failed flush shows only in that result.
struct GzClose {
  void operator()(gzFile_s* f) const { gzclose(f); }
};

// Reverses the four bytes: 348 is 0x0000015C and becomes 0x5C010000, which is how a header of the
// other byte order reads here.
std::uint32_t swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// Which NIfTI version the first bytes announce: 1, 2, or 0 for anything
// else (also the two-file .hdr/.img forms and the ASCII form).
int header_version(const unsigned char* h, std::size_t n) {
  if (n < 4) return 0;
  // The header starts with its own size, which serves as version mark and byte-order mark at once.
  // A value that is neither 348 nor 540 is tried once more with its bytes swapped.
  std::uint32_t size;
  std::memcpy(&size, h, 4);
  if (size != 348 && size != 540) size = swap32(size);
  // The size alone is not enough: the magic string must also say that header and data share one
  // file. It sits at byte 344 in NIfTI-1 and at byte 4 in NIfTI-2, so n is checked before either
  // is touched.
  if (size == 348 && n >= 348) return std::memcmp(h + 344, "n+1\0", 4) == 0 ? 1 : 0;
  if (size == 540 && n >= 540) return std::memcmp(h + 4, "n+2\0\r\n\032\n", 8) == 0 ? 2 : 0;
  return 0;
}

// The fields the library adjusts on reading (sizes of 0, spacings of 0), as
// the header holds them.
struct RawHeader {
  // dim[0] is the number of dimensions and dim[1] to dim[7] are their sizes, as in the header.
  std::int64_t dim[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  double pixdim4 = 0;
  int datatype = 0;
  double vox_offset = 0;
  bool swap = false;
};

// Copies the bytes out instead of casting the pointer, since header fields need not be aligned for
// T. Nothing is checked here: the caller must make sure that at + sizeof(T) lies inside the
// buffer.
template <class T>
T field(const unsigned char* h, std::size_t at, bool swap) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, h + at, sizeof(T));
  if (swap) std::reverse(b, b + sizeof(T));
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

// Needs a header that header_version has accepted: only then does an unknown size mean swapped
// bytes rather than another kind of file.
RawHeader raw_header(const unsigned char* h, int version) {
  std::uint32_t size;
  std::memcpy(&size, h, 4);
  const bool swap = size != 348 && size != 540;
  RawHeader r;
  r.swap = swap;
  // The two versions hold the same fields at other offsets and in other types. The data offset,
  // for example, is a float in NIfTI-1 and a 64-bit integer in NIfTI-2, so both are widened to
  // double here.
  if (version == 1) {
    for (int i = 0; i < 8; ++i) r.dim[i] = field<std::int16_t>(h, 40 + 2 * i, swap);
    r.pixdim4 = field<float>(h, 76 + 4 * 4, swap);
    r.datatype = field<std::int16_t>(h, 70, swap);
    r.vox_offset = field<float>(h, 108, swap);
  } else {
    for (int i = 0; i < 8; ++i) r.dim[i] = field<std::int64_t>(h, 16 + 8 * i, swap);
    r.pixdim4 = field<double>(h, 104 + 8 * 4, swap);
    r.datatype = field<std::int16_t>(h, 12, swap);
    r.vox_offset = static_cast<double>(field<std::int64_t>(h, 168, swap));
  }
  return r;
}

// Reads up to 540 bytes of the (possibly compressed) file.
bool first_bytes(const std::string& path, unsigned char* buf, std::size_t& n, std::string& error) {
  // gzopen passes uncompressed files through unchanged, so one path serves .nii and .nii.gz.
  std::unique_ptr<gzFile_s, GzClose> f(gzopen(path.c_str(), "rb"));
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  // A short file is no error at this point. The count goes back in n, and header_version turns
  // down a header that is incomplete.
  const int got = gzread(f.get(), buf, 540);
  if (got < 0) {
    error = path + " is not a readable NIfTI file (corrupt compressed data)";
    return false;
  }
  n = static_cast<std::size_t>(got);
  return true;
}

bool is_gzip_name(const std::string& path);

// The bytes between the header and the data: the four extender bytes and,
// when the first of them is not 0, a chain of extensions, each a size (a
// multiple of 16, at least 16), a code and its data, that ends exactly
// where the data begins or leaves too little room for another one.
bool extensions_well_formed(const std::string& path, std::size_t header_size, std::size_t vox_offset, bool swap,
                            std::string& error) {
  // The caller must have limited vox_offset first: it sizes the buffer below and is cast to
  // unsigned and int for gzread.
  if (vox_offset < header_size + 4) return true;  // no room: no extensions
  std::unique_ptr<gzFile_s, GzClose> f(gzopen(path.c_str(), "rb"));
  std::vector<unsigned char> buf(vox_offset);
  if (!f || gzread(f.get(), buf.data(), static_cast<unsigned>(vox_offset)) != static_cast<int>(vox_offset)) {
    error = path + " ends before its data begins (truncated or corrupt file)";
    return false;
  }
  if (buf[header_size] == 0) return true;
  std::size_t at = header_size + 4;
  // Each size covers its own eight bytes of size and code. With a NIfTI-2 header and vox_offset
  // 576, the chain starts at 544 with 32 bytes left, so a size of 32 ends it exactly and 48 is
  // refused. The minimum of 16 also guarantees that the loop advances.
  while (at + 8 <= vox_offset) {
    const std::int32_t esize = field<std::int32_t>(buf.data(), at, swap);
    if (esize < 16 || esize % 16 != 0 || static_cast<std::size_t>(esize) > vox_offset - at) {
      error = "a header extension of " + path + " has an unusable size (" + std::to_string(esize) + ")";
      return false;
    }
    at += static_cast<std::size_t>(esize);
  }
  return true;
}

// Goes by the name alone, and case counts. The reader uses it to decide whether the file's size
// can be compared with the data size, the writer to choose compression.
bool is_gzip_name(const std::string& path) {
  return path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

// Multiplies bytes_per by all seven sizes, dividing the limit before each step so that the product
// can never overflow. With the limit of 2^30 and p = 8, a size of 2^27 just fits (2^30 / 2^27 =
// 8), while 2^28 leaves 4 and is refused. Sizes below 1 fail first, which also rules out a
// division by zero. `out` is set only on success.
bool checked_product(const std::array<std::int64_t, 7>& d, std::int64_t bytes_per, std::int64_t& out) {
  std::int64_t p = bytes_per;
  for (std::int64_t v : d) {
    if (v < 1) return false;
    if (p > max_nifti_mrs_data_bytes / v) return false;
    p *= v;
  }
  out = p;
  return true;
}

// A number from a value that should be an array of numbers; a bare number
// is taken as well.
bool first_number(const nlohmann::json& v, double& out) {
  // Only the first entry of an array counts; an empty array fails. `out` may already hold an
  // infinite value when the result is false, so callers must look at the result first.
  const nlohmann::json* x = &v;
  if (v.is_array()) {
    if (v.empty()) return false;
    x = &v[0];
  }
  if (!x->is_number()) return false;
  out = x->get<double>();
  return std::isfinite(out);
}

// Follows first_number's rule for arrays, and also refuses an empty string.
bool first_string(const nlohmann::json& v, std::string& out) {
  const nlohmann::json* x = &v;
  if (v.is_array()) {
    if (v.empty()) return false;
    x = &v[0];
  }
  if (!x->is_string()) return false;
  out = x->get<std::string>();
  return !out.empty();
}

// Accepts 1 to 40 capitals, digits and underscores. The casts to unsigned char are needed because
// the character tests are undefined for negative values, which bytes beyond ASCII can give.
bool plausible_tag(const std::string& t) {
  if (t.empty() || t.size() > 40) return false;
  for (char c : t)
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  return true;
}

bool parse_metadata(const std::string& text, std::int64_t ndim, NiftiMrs& out, std::string& error) {
  // With exceptions switched off, bad JSON comes back as a discarded value and is reported like
  // any other error.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    error = "the MRS header extension (ecode 44) is not valid JSON";
    return false;
  }
  if (!j.is_object()) {
    error = "the MRS header extension (ecode 44) is not a JSON object";
    return false;
  }
  // Keys are looked up with contains() first, since operator[] on a non-const object would insert
  // a missing key as null.
  if (!j.contains("SpectrometerFrequency")) {
    error = "the MRS header extension lacks the required key SpectrometerFrequency";
    return false;
  }
  if (!first_number(j["SpectrometerFrequency"], out.spectrometer_mhz) || out.spectrometer_mhz <= 0) {
    error = "SpectrometerFrequency must be an array of positive numbers (MHz)";
    return false;
  }
  if (!j.contains("ResonantNucleus")) {
    error = "the MRS header extension lacks the required key ResonantNucleus";
    return false;
  }
  if (!first_string(j["ResonantNucleus"], out.nucleus)) {
    error = "ResonantNucleus must be an array of nucleus names such as \"1H\"";
    return false;
  }
  for (char c : out.nucleus)
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      error = "ResonantNucleus \"" + out.nucleus + "\" is not a nucleus name such as \"1H\"";
      return false;
    }
  // A dimension the file has takes its tag from the header (the standard's
  // default when it gives none); a dimension it lacks has no tag, so that
  // it never clashes with a tag the file gives.
  static const char* const defaults[3] = {"DIM_COIL", "DIM_DYN", "DIM_INDIRECT_0"};
  // k = 0, 1, 2 stand for dim_5, dim_6, dim_7. With ndim = 5 and no dim_5 key the tags become
  // "DIM_COIL", "", "". A null value counts as a missing key.
  for (int k = 0; k < 3; ++k) {
    const std::string key = "dim_" + std::to_string(k + 5);
    out.dim_tags[k] = k + 5 <= ndim ? defaults[k] : "";
    if (k + 5 > ndim || !j.contains(key) || j[key].is_null()) continue;
    if (!j[key].is_string() || !plausible_tag(j[key].get<std::string>())) {
      error = key + " must be a dimension tag such as \"DIM_DYN\"";
      return false;
    }
    out.dim_tags[k] = j[key].get<std::string>();
  }
  // Optional, and null counts as absent. Unlike the frequency keys, this one must be a bare
  // number; an array is refused.
  if (j.contains("AcquisitionStartTime") && !j["AcquisitionStartTime"].is_null()) {
    if (!j["AcquisitionStartTime"].is_number() ||
        !std::isfinite(j["AcquisitionStartTime"].get<double>())) {
      error = "AcquisitionStartTime must be a number (seconds)";
      return false;
    }
    out.has_acquisition_start = true;
    out.acquisition_start_s = j["AcquisitionStartTime"].get<double>();
  }
  // Goes through first_number, so an array is accepted here and its first entry taken.
  if (j.contains("SpecFreqChemShift") && !j["SpecFreqChemShift"].is_null()) {
    if (!first_number(j["SpecFreqChemShift"], out.chemical_shift_reference_ppm)) {
      error = "SpecFreqChemShift must be a number (ppm)";
      return false;
    }
    out.has_chemical_shift_reference = true;
  }
  return true;
}

// Extensions are padded to a multiple of 16 bytes, so the stored text usually ends in zeros that
// are not part of the JSON. Padding inside the text is left alone.
std::string strip_padding(const char* p, int n) {
  std::string s(p, p + n);
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ' || s.back() == '\n' || s.back() == '\r' ||
                        s.back() == '\t'))
    s.pop_back();
  return s;
}

}  // namespace

// Works from the slowest dimension down to x, multiplying by each size and adding each index. Time
// counts as index 0, but its size still multiplies. With dims {2, 1, 1, 100, 4, 1, 1}, x = 1 and
// dim_5 = 3 the offset runs 3, 300, 601. Indices are not range-checked.
std::int64_t NiftiMrs::fid_offset(const std::array<std::int64_t, 7>& index) const {
  std::int64_t off = 0;
  for (int d = 6; d >= 0; --d) off = off * dims[d] + (d == dim_t ? 0 : index[d]);
  return off;
}

// Works in stages that rely on each other: refuse special files, check the raw header, let the
// library read the header, compare the two views, parse the metadata, and only then load the data.
// Moving the load forward would allocate and decompress before the cheap checks have had their
// say.
bool read_nifti_mrs(const std::string& path, NiftiMrs& out, std::string& error, long long max_spectra) {
  out = NiftiMrs{};
  // gzopen would wait on a FIFO for ever, and read a device without end.
  const std::string refused = input_refusal(path);
  if (!refused.empty()) {
    error = path + " is not read: " + refused;
    return false;
  }
  unsigned char head[540];
  std::size_t got = 0;
  if (!first_bytes(path, head, got, error)) return false;
  const int version = header_version(head, got);
  if (version == 0) {
    error = path + " is not a NIfTI-1 or NIfTI-2 file";
    return false;
  }
  out.nifti_version = version;

  // Everything the library relies on is checked first, on the header as
  // stored: the number and sizes of the dimensions, the datatype, where the
  // data starts, and the chain of header extensions before it.
  const RawHeader raw = raw_header(head, version);
  const std::int64_t ndim = raw.dim[0];
  if (ndim < 4 || ndim > 7) {
    error = "the data has " + std::to_string(ndim) +
            " dimensions; the NIfTI-MRS standard needs 4 to 7 (x, y, z, time, ...)";
    return false;
  }
  // Dimensions the file lacks get size 1, so products and offsets over all seven work for any
  // ndim.
  for (int d = 0; d < 7; ++d) out.dims[d] = d < ndim ? raw.dim[d + 1] : 1;
  for (int d = 0; d < 7; ++d)
    if (out.dims[d] < 1) {
      error = "dimension " + std::to_string(d + 1) + " has size " + std::to_string(out.dims[d]);
      return false;
    }
  if (raw.datatype == dt_complex64) {
    out.complex128 = false;
  } else if (raw.datatype == dt_complex128) {
    out.complex128 = true;
  } else if (raw.datatype == dt_complex256) {
    error = "complex256 data is not supported (use complex64 or complex128)";
    return false;
  } else {
    error = "datatype " + std::to_string(raw.datatype) + " (" + nifti_datatype_string(raw.datatype) +
            ") is not complex; the NIfTI-MRS standard stores complex64 or complex128 data";
    return false;
  }
  const std::int64_t bytes_per = out.complex128 ? 16 : 8;
  std::int64_t bytes = 0;
  if (!checked_product(out.dims, bytes_per, bytes)) {
    error = "the declared data size exceeds the limit of " + std::to_string(max_nifti_mrs_data_bytes) +
            " bytes";
    return false;
  }
  // Dividing out the point size and the FID length leaves the number of FIDs. For 16 x 16 x 1
  // voxels, 1024 points and 8 entries in dim 5, that is 2097152 points / 1024 = 2048 spectra.
  const std::int64_t spectra = bytes / bytes_per / out.dims[dim_t];
  if (max_spectra > 0 && spectra > max_spectra) {
    error = path + " declares " + std::to_string(spectra) + " spectra, more than the " +
            std::to_string(max_spectra) + " one file may hold (--max-spectra N allows more)";
    return false;
  }
  const std::size_t header_size = version == 1 ? 348 : 540;
  // Written as a negated range so that NaN, for which every comparison is false, is refused too.
  // The upper limit is what makes the casts in extensions_well_formed fit.
  if (!(raw.vox_offset >= header_size && raw.vox_offset <= max_nifti_mrs_header_bytes) ||
      raw.vox_offset != std::floor(raw.vox_offset)) {
    error = "the header's data offset (vox_offset) is not usable";
    return false;
  }
  if (!extensions_well_formed(path, header_size, static_cast<std::size_t>(raw.vox_offset), raw.swap, error))
    return false;

  // Silences the library's own messages; failures are reported through `error` instead.
  nifti_set_debug_level(0);
  // The 0 asks for the header and extensions only. The data follow with nifti_image_load once
  // everything else has passed.
  NimPtr nim(nifti_image_read(path.c_str(), 0));
  if (!nim) {
    error = "the NIfTI header of " + path + " cannot be read";
    return false;
  }
  if (nim->nifti_type != NIFTI_FTYPE_NIFTI1_1 && nim->nifti_type != NIFTI_FTYPE_NIFTI2_1) {
    error = path + " is not a single-file NIfTI-1 or NIfTI-2 file";
    return false;
  }
  // The size limits were checked on the raw dimensions, but the library loads by its own. They
  // must agree, or those checks would not cover what is loaded.
  for (int d = 0; d < 7; ++d)
    if (out.dims[d] != (d < nim->dim[0] ? nim->dim[d + 1] : 1)) {
      error = "the header's dimensions are inconsistent";
      return false;
    }

  // The pointer casts after loading depend on this: they read the buffer as pairs of doubles or
  // floats according to the raw datatype.
  if (nim->nbyper != bytes_per || nim->datatype != raw.datatype) {
    error = "inconsistent bytes per point in the header";
    return false;
  }

  // Factor to seconds: a spacing of 0.25 in milliseconds becomes a dwell time of 0.00025 s.
  double scale = 0;
  switch (nim->time_units) {
    case unit_sec: scale = 1.0; break;
    case unit_msec: scale = 1e-3; break;
    case unit_usec: scale = 1e-6; break;
    case 0: scale = 1.0; break;  // unknown: seconds, as the standard expects
    default:
      error = "the time unit of the header (xyzt_units) is not seconds, milliseconds or microseconds";
      return false;
  }
  // Uses the spacing as stored, so that a 0 in the file reaches the test below instead of the
  // value the library puts in its place.
  out.dwell_s = raw.pixdim4 * scale;
  if (!std::isfinite(out.dwell_s) || out.dwell_s <= 0) {
    error = "the dwell time (pixdim[4]) is " + std::to_string(raw.pixdim4) + "; it must be positive";
    return false;
  }
  // The name may fill its field without a closing zero, hence the bounded length.
  out.intent_name.assign(nim->intent_name, strnlen(nim->intent_name, sizeof nim->intent_name));

  // The first extension of code 44 is used and later ones are ignored. `ext` points into nim's
  // list, so it is valid only as long as nim is.
  const nifti1_extension* ext = nullptr;
  for (int e = 0; e < nim->num_ext && nim->ext_list; ++e)
    if (nim->ext_list[e].ecode == ecode_mrs) {
      ext = &nim->ext_list[e];
      break;
    }
  // esize includes the eight bytes of size and code, so a value of 8 or less leaves no text.
  if (!ext || !ext->edata || ext->esize <= 8) {
    error = path + " has no MRS header extension (ecode 44)";
    return false;
  }
  out.header_json = strip_padding(ext->edata, ext->esize - 8);
  if (!parse_metadata(out.header_json, ndim, out, error)) return false;

  // An uncompressed file can be measured before memory is allocated for its data. The size of a
  // compressed file says nothing about its unpacked length, so there a short file shows up only
  // when loading fails.
  if (!is_gzip_name(path)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The negative test must come first, because the cast would turn a negative offset into a huge
    // unsigned one.
    if (ec || nim->iname_offset < 0 ||
        static_cast<std::uintmax_t>(nim->iname_offset) + static_cast<std::uintmax_t>(bytes) > size) {
      error = path + " is shorter than the data its header declares";
      return false;
    }
  }
  if (nifti_image_load(nim.get()) < 0 || !nim->data) {
    error = "the data of " + path + " cannot be read completely (truncated or corrupt file)";
    return false;
  }
  // n counts complex points, each a pair of neighbouring numbers in the buffer. Both precisions
  // end up as double, in file order.
  const std::int64_t n = bytes / bytes_per;
  out.data.resize(static_cast<std::size_t>(n));
  if (out.complex128) {
    const double* p = static_cast<const double*>(nim->data);
    for (std::int64_t i = 0; i < n; ++i) out.data[i] = {p[2 * i], p[2 * i + 1]};
  } else {
    const float* p = static_cast<const float*>(nim->data);
    for (std::int64_t i = 0; i < n; ++i) out.data[i] = {p[2 * i], p[2 * i + 1]};
  }
  // One bad point refuses the whole file, so callers need not look for NaN or infinity themselves.
  for (const auto& v : out.data)
    if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) {
      error = "the data holds numbers that are not finite (NaN or infinity)";
      return false;
    }
  return true;
}

bool write_nifti_mrs(const std::string& path, const NiftiMrsContent& content, std::string& error) {
  std::int64_t dims[8] = {content.ndim, 1, 1, 1, 1, 1, 1, 1};
  for (int d = 0; d < 7; ++d) dims[d + 1] = content.dims[d];
  // The last argument of nifti_make_new_nim below asks for a zero-filled data block. With an
  // overridden datatype nothing is copied into it, because content.data would not match its
  // layout, and zeros are written.
  const int datatype =
      content.datatype_override != 0 ? content.datatype_override : (content.complex128 ? dt_complex128 : dt_complex64);
  nifti_set_debug_level(0);
  NimPtr nim(nifti_make_new_nim(dims, datatype, 1));
  if (!nim) {
    error = "cannot create the NIfTI image";
    return false;
  }
  nim->pixdim[1] = nim->dx = 10000;
  nim->pixdim[2] = nim->dy = 10000;
  nim->pixdim[3] = nim->dz = 10000;
  // Stored as given, in the unit named by time_unit; no conversion takes place.
  nim->pixdim[4] = nim->dt = content.dwell;
  nim->xyz_units = NIFTI_UNITS_MM;
  nim->time_units = content.time_unit;
  nim->qform_code = 0;
  std::snprintf(nim->intent_name, sizeof nim->intent_name, "%s", "mrs_v0_9");
  if (content.datatype_override == 0) {
    const std::size_t n = content.data.size();
    // The copy loops run over content.data, so a mismatch would overrun the library's buffer or
    // leave part of it unset.
    if (static_cast<std::int64_t>(n) != nim->nvox) {
      error = "the data does not match the dimensions";
      return false;
    }
    if (content.complex128) {
      double* p = static_cast<double*>(nim->data);
      for (std::size_t i = 0; i < n; ++i) {
        p[2 * i] = content.data[i].real();
        p[2 * i + 1] = content.data[i].imag();
      }
    } else {
      float* p = static_cast<float*>(nim->data);
      for (std::size_t i = 0; i < n; ++i) {
        p[2 * i] = static_cast<float>(content.data[i].real());
        p[2 * i + 1] = static_cast<float>(content.data[i].imag());
      }
    }
  }
  // The header comes from the library; the file is put together here (the
  // library's own writer does not write single-file NIfTI-2).
  std::string ext;
  // Size, code and text are rounded up to a multiple of 16: 50 characters give 58 bytes, rounded
  // to 64, with six zeros at the end that strip_padding removes on reading.
  if (!content.header_json.empty()) {
    std::size_t esize = 8 + content.header_json.size();
    esize = (esize + 15) / 16 * 16;
    const std::int32_t head[2] = {static_cast<std::int32_t>(esize), ecode_mrs};
    ext.assign(reinterpret_cast<const char*>(head), 8);
    ext += content.header_json;
    ext.resize(esize, '\0');
  }
  // A first byte of 1 announces the extension; with 0 the reader does not look for any.
  const char extender[4] = {static_cast<char>(ext.empty() ? 0 : 1), 0, 0, 0};
  std::string header;
  if (content.nifti_version == 1) {
    nifti_1_header h;
    if (nifti_convert_nim2n1hdr(nim.get(), &h) != 0) {
      error = "cannot make the NIfTI-1 header";
      return false;
    }
    // Header, extender and extension: 348 + 4 + 64 = 416 for the example above. It is set by hand
    // because the library image knows nothing of the extension built here.
    h.vox_offset = static_cast<float>(348 + 4 + ext.size());
    std::memcpy(h.magic, "n+1\0", 4);
    header.assign(reinterpret_cast<const char*>(&h), sizeof h);
  } else {
    nifti_2_header h;
    if (nifti_convert_nim2n2hdr(nim.get(), &h) != 0) {
      error = "cannot make the NIfTI-2 header";
      return false;
    }
    h.vox_offset = static_cast<std::int64_t>(540 + 4 + ext.size());
    std::memcpy(h.magic, "n+2\0\r\n\032\n", 8);
    header.assign(reinterpret_cast<const char*>(&h), sizeof h);
  }
  // The parts follow each other without gaps, so this order and these lengths must match the
  // vox_offset set above.
  std::string bytes = header + std::string(extender, 4) + ext;
  bytes.append(static_cast<const char*>(nim->data), static_cast<std::size_t>(nim->nvox) * nim->nbyper);
  // In zlib's mode string, T means writing the bytes through without compression.
  std::unique_ptr<gzFile_s, GzClose> f(gzopen(path.c_str(), is_gzip_name(path) ? "wb" : "wbT"));
  if (!f || gzwrite(f.get(), bytes.data(), static_cast<unsigned>(bytes.size())) != static_cast<int>(bytes.size())) {
    error = "cannot write " + path;
    return false;
  }
  // Closing flushes what zlib still holds, so a full disk may show only here. release() keeps the
  // deleter from closing the file a second time.
  if (gzclose(f.release()) != Z_OK) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}
