/*
 * Runs one fit entirely through memory. The request's control text, spectrum and optional sidecar
 * become entries in a map of named files, the run sequence executes against that map with its
 * console captured, and what remains in the map afterwards is sorted into the result. The order
 * matters: inputs are removed before collection, and collection comes before the optional copy to
 * disk.
 */
#include "api/fit.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/run_sequence.h"
#include "core/atomic_file.h"
#include "core/console.h"
#include "core/exit_request.h"
#include "core/fit_state.h"
#include "core/memory_files.h"
#include "results/result_files.h"

namespace molvane {

static_assert(std::endian::native == std::endian::little,
              "the data file convention is little-endian, as this machine must be");

// Each point takes 8 bytes, so 3 points give 24. The copy is skipped for an empty vector, whose
// data pointer may be null.
std::string spectrum_bytes(const std::vector<std::complex<float>>& spectrum) {
  std::string bytes(spectrum.size() * 2 * sizeof(float), '\0');
  if (!spectrum.empty()) std::memcpy(bytes.data(), spectrum.data(), bytes.size());
  return bytes;
}

// Integer division drops an incomplete last point: 20 bytes give 2 points and the last 4 bytes are
// ignored.
std::vector<std::complex<float>> spectrum_from_bytes(const std::string& bytes) {
  std::vector<std::complex<float>> s(bytes.size() / (2 * sizeof(float)));
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2 * sizeof(float));
  return s;
}

namespace {

// The file's name without the run's folder.
std::string name_in_folder(const std::string& name, const std::string& folder) {
  if (name.compare(0, folder.size(), folder) == 0) return name.substr(folder.size());
  return name;
}

// A file the run did not produce yields an empty spectrum, not an error.
std::vector<std::complex<float>> spectrum_file(const FitResult& r, const std::string& name) {
  auto it = r.files.find(name);
  return it == r.files.end() ? std::vector<std::complex<float>>{} : spectrum_from_bytes(it->second);
}

std::string text_file(const FitResult& r, const std::string& name) {
  auto it = r.files.find(name);
  return it == r.files.end() ? std::string() : it->second;
}

// Runs the sequence as the command line's main() does, with its endings.
int run_guarded(FitState& st) {
  // ExitRequest carries the status to return. bad_alloc derives from std::exception, so its
  // handler has to stand before the general one to be reached.
  try {
    return run_fit_sequence(st);
  } catch (const ExitRequest& e) {
    return e.status;
  } catch (const std::bad_alloc&) {
    console_printf("\nfatal error : not enough memory to continue the run \n");
    return 1;
  } catch (const std::exception& e) {
    console_printf("\nfatal error : %s \n", e.what());
    return 1;
  }
}

// Takes the results out of the files the run kept in memory.
void collect(FitResult& r, FitState& st, MemoryFiles& files) {
  // The bytes are moved out, so the map's contents are spent after this loop. The lookups below
  // use names without the folder, so they must follow it.
  for (auto& [name, bytes] : files.files) r.files[name_in_folder(name, st.path)] = std::move(bytes);
  const ResultNames names = compose_result_names(st);
  r.summary_json = text_file(r, st.fnm + ".json");
  r.report_html = text_file(r, st.fnm + ".html");
  // Both the summary and the names.mat file must be present for the run to count as fitted.
  r.fitted = !r.summary_json.empty() && r.files.count(names.mat) == 1;
  if (r.fitted) read_summary_results(r.summary_json, r.results);
  r.data = spectrum_file(r, names.org);
  r.corrected = spectrum_file(r, names.cor);
  r.model = spectrum_file(r, names.fit);
  r.residual = spectrum_file(r, names.res);
  r.warnings = st.warnings;
}

// Writes the kept files into the output folder, through the file system.
void write_out(const FitResult& r, const std::string& folder) {
  for (const auto& [name, bytes] : r.files) {
    const std::size_t slash = name.rfind('/');
    // Only the part after the last slash is kept, so "sub/a.dat" lands directly in the folder as
    // "a.dat".
    AtomicFile out(folder + "/" + (slash == std::string::npos ? name : name.substr(slash + 1)), "wb");
    if (!out) {
      console_printf("cannot write %s : %s\n", out.name().c_str(), out.error().c_str());
      // One file that cannot be opened does not stop the others from being written.
      continue;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), out.get());
    out.commit();
  }
}

}  // namespace

FitResult fit(const FitRequest& request) {
  FitResult r;
  FitState st;
  // The trailing slash is part of the prefix that name_in_folder strips later; an empty folder
  // becomes "./".
  st.path = (request.folder.empty() ? std::string(".") : request.folder) + "/";
  st.fnm = request.data_name;
  st.strtvalfnm = request.control_name;
  // The command line the result tables record, as the program would.
  st.command = request.program + "\t" + st.path.substr(0, st.path.size() - 1) + "\t" + st.fnm + "\t" +
               st.strtvalfnm + "\t";
  MemoryFiles files;
  files.files[st.strtvalfnm] = request.control_text;
  files.files[st.path + st.fnm] = spectrum_bytes(request.spectrum);
  const std::string sidecar = st.path + st.fnm + ".sidecar.json";
  if (!request.sidecar_json.empty()) files.files[sidecar] = request.sidecar_json;
  {
    ConsoleCapture console;
    MemoryFilesScope scope(files);
    r.status = run_guarded(st);
    // The text has to be taken while the capture still exists, as it ends with this block.
    r.console = console.text();
  }
  // The inputs are no results, unless the run rewrote them.
  if (const std::string* c = files.find(request.control_name); c && *c == request.control_text)
    files.files.erase(request.control_name);
  files.files.erase(st.path + request.data_name);
  if (!request.sidecar_json.empty()) files.files.erase(sidecar);
  collect(r, st, files);
  // Set before the output folder is written, so error holds the run's messages without those of
  // write_out.
  if (!r.fitted) r.error = r.console;
  if (!request.output_folder.empty()) {
    ConsoleCapture console;
    write_out(r, request.output_folder);
    r.console += console.text();
  }
  return r;
}

}  // namespace molvane
