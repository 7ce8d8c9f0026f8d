/*
 * Finds the files of a basis set, reads them through the reader of their format and gives each
 * element a usable, unique name. load_basis settles the format first, from the caller's choice,
 * the folder's contents or the file's extension, then passes the files one by one to read_file,
 * which appends to a shared list. Names are checked only once that list is complete, because two
 * files may clash. The first failure ends the load with a message.
 */
#include "import/basis_set.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include "formats/fsl_basis.h"
#include "formats/jmrui_text.h"
#include "formats/lcmodel_basis.h"
#include "formats/lcmodel_raw.h"

namespace fs = std::filesystem;

namespace {

// 536870912 bytes. Files are read whole into memory, so this also bounds what one file can take
// up.
constexpr std::uintmax_t max_basis_file_bytes = 512u << 20;
// Counts files, not elements: one file may hold several.
constexpr std::size_t max_basis_files = 200;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes outside ASCII can have as plain char.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Includes the dot and ignores case, so both .RAW and .raw compare equal to ".raw".
std::string extension_of(const fs::path& p) { return lower(p.extension().string()); }

// A whole regular file; false with a reason.
bool read_bytes(const fs::path& p, std::string& bytes, std::string& error) {
  // With an error code the file system calls report a failure through ec instead of throwing. A
  // missing path already fails the first test.
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) {
    error = p.string() + " is not a regular file";
    return false;
  }
  const auto size = fs::file_size(p, ec);
  if (ec || size > max_basis_file_bytes) {
    error = p.string() + (ec ? " cannot be read" : " is larger than a basis file can be (512 MB)");
    return false;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    error = "cannot open " + p.string();
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The files of a folder with one of the extensions, sorted by name.
std::vector<fs::path> files_with(const fs::path& dir, const char* ext) {
  // A folder that cannot be opened gives an empty list, not an exception, and the callers report
  // that as no files found.
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (extension_of(it->path()) == ext && it->is_regular_file(ec)) out.push_back(it->path());
  // Directory order is unspecified. Sorting fixes the order of the elements, and so which pattern
  // becomes the master of a shared shift or width.
  std::sort(out.begin(), out.end());
  return out;
}

// Returning detect means failure, with error set. Folders of .BASIS files are not recognised here;
// they need the format to be forced.
BasisFormat detect_folder(const fs::path& dir, std::string& error) {
  const bool json = !files_with(dir, ".json").empty(), raw = !files_with(dir, ".raw").empty(),
             txt = !files_with(dir, ".txt").empty();
  // Each flag counts as 0 or 1, so a folder with .json and .txt files gives 2 and is refused as
  // ambiguous.
  if (json + raw + txt > 1) {
    std::string found;
    for (const auto& [present, ext] : {std::pair{json, ".json"}, {raw, ".RAW"}, {txt, ".txt"}})
      if (present) found += (found.empty() ? "" : ", ") + std::string(ext);
    error = dir.string() + " holds files of more than one basis format (" + found + "); give --basis-format";
    return BasisFormat::detect;
  }
  if (json) return BasisFormat::fsl_json;
  if (raw) return BasisFormat::lcmodel_raw;
  if (txt) return BasisFormat::jmrui_text;
  error = dir.string() + " holds no basis files (.json, .RAW or .txt)";
  return BasisFormat::detect;
}

// Reads one file of the format into elements.
bool read_file(BasisFormat f, const fs::path& p, std::vector<BasisElement>& out, std::string& error) {
  // Some jMRUI basis sets ship a summary of the simulation as text.
  if (f == BasisFormat::jmrui_text && p.filename() == "jmrui-text_output_summary.txt") return true;
  std::string bytes;
  if (!read_bytes(p, bytes, error)) return false;
  // Starts with one empty signal for the readers that fill a single one; the other two take the
  // whole vector.
  std::vector<Signal> signals(1);
  bool ok = false;
  if (f == BasisFormat::lcmodel_basis) ok = read_lcmodel_basis(bytes, p.string(), signals, error);
  else if (f == BasisFormat::lcmodel_raw) ok = read_lcmodel_raw(bytes, p.string(), signals[0], error);
  else if (f == BasisFormat::fsl_json) ok = read_fsl_basis(bytes, p.string(), signals[0], error);
  else ok = read_jmrui_text(bytes, p.string(), signals, error);
  if (!ok) return false;
  const std::string stem = p.stem().string();
  // Elements without a name take the file's: a lone one in set.txt becomes "set", while the second
  // of several becomes "set_2".
  for (std::size_t i = 0; i < signals.size(); ++i) {
    Signal& s = signals[i];
    // .RAW files are named after their metabolite; the others name it inside.
    if (f == BasisFormat::lcmodel_raw || s.name.empty())
      s.name = signals.size() == 1 ? stem : stem + "_" + std::to_string(i + 1);
    out.push_back({std::move(s), p.string()});
  }
  return true;
}

// Names become one word of letters, digits and _-.+ (others become _).
bool check_names(std::vector<BasisElement>& elements, std::string& error) {
  // Cleaning and cutting come before the comparison because they can make different names equal:
  // "a b" and "a/b" both become "a_b". Names must differ because the pattern files are named after
  // them, and two equal ones would share a file.
  for (BasisElement& e : elements) {
    for (char& c : e.signal.name)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '+')) c = '_';
    if (e.signal.name.size() > 40) e.signal.name.resize(40);
  }
  for (std::size_t i = 0; i < elements.size(); ++i)
    for (std::size_t k = 0; k < i; ++k)
      if (elements[i].signal.name == elements[k].signal.name) {
        error = elements[i].file + ": the metabolite name " + elements[i].signal.name + " appears twice (also in " +
                elements[k].file + ")";
        return false;
      }
  return true;
}

}  // namespace

// The word must match exactly, case included. f is left as it was when none does.
bool parse_basis_format(const std::string& word, BasisFormat& f) {
  const std::pair<const char*, BasisFormat> words[] = {{"lcmodel-basis", BasisFormat::lcmodel_basis},
                                                       {"lcmodel-raw", BasisFormat::lcmodel_raw},
                                                       {"fsl-json", BasisFormat::fsl_json},
                                                       {"jmrui-txt", BasisFormat::jmrui_text}};
  for (const auto& [w, v] : words)
    if (word == w) {
      f = v;
      return true;
    }
  return false;
}

const char* basis_format_label(BasisFormat f) {
  switch (f) {
    case BasisFormat::lcmodel_basis: return "LCModel .BASIS";
    case BasisFormat::lcmodel_raw: return "LCModel .RAW";
    case BasisFormat::fsl_json: return "FSL-MRS json";
    case BasisFormat::jmrui_text: return "jMRUI text";
    default: return "unknown";
  }
}

// rfind with position 0 can match only at the start, so "Lip13" counts but "xLip" does not.
bool is_mm_or_lipid(const std::string& name) {
  const std::string n = lower(name);
  return n.rfind("mm", 0) == 0 || n.rfind("mac", 0) == 0 || n.rfind("lip", 0) == 0;
}

// out is cleared first, and after a failure it may hold the elements read so far.
bool load_basis(const std::string& path, BasisFormat forced, BasisSet& out, std::string& error) {
  out = BasisSet{};
  const fs::path p(path);
  std::error_code ec;
  std::vector<fs::path> files;
  BasisFormat f = forced;
  if (fs::is_directory(p, ec)) {
    // Detection runs only when no format was forced, and its result is stored in f for the steps
    // below.
    if (f == BasisFormat::detect && (f = detect_folder(p, error)) == BasisFormat::detect) return false;
    const char* ext = f == BasisFormat::fsl_json ? ".json" : f == BasisFormat::lcmodel_raw ? ".raw" : f == BasisFormat::jmrui_text ? ".txt" : ".basis";
    files = files_with(p, ext);
    if (files.empty()) {
      error = path + " holds no " + std::string(ext) + " files";
      return false;
    }
  } else if (fs::exists(p, ec)) {
    const std::string ext = extension_of(p);
    // For a single file only .basis and .txt settle the format. A lone .RAW or .json file is
    // accepted only with a forced format.
    if (f == BasisFormat::detect) f = ext == ".basis" ? BasisFormat::lcmodel_basis : ext == ".txt" ? BasisFormat::jmrui_text : f;
    if (f == BasisFormat::detect) {
      error = path + " is not a basis set molvane-import knows (an LCModel .BASIS file, a jMRUI .txt file, or a folder"
              " of .RAW, .json or .txt files); give --basis-format";
      return false;
    }
    files.push_back(p);
  } else {
    error = "cannot open " + path;
    return false;
  }
  if (files.size() > max_basis_files) {
    error = path + " holds more than " + std::to_string(max_basis_files) + " basis files";
    return false;
  }
  out.format = f;
  for (const fs::path& file : files)
    if (!read_file(f, file, out.elements, error)) return false;
  // Runs over the elements of all files together, so a name repeated in another file is found as
  // well.
  return check_names(out.elements, error);
}
