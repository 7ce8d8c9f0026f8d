/*
 * Converts between the tokens of a Sage/IDL header and the record SageIdlHeader, and produces the
 * header and display files that go with a fit. Reading is positional: read_sageidl_header walks to
 * a section keyword, read_section picks the section's reader, and that reader takes its fields in
 * fixed order from the same TokenReader, so the walk goes on where it stopped.
 * write_sageidl_header prints the same keywords, so a field added to a reader needs its place
 * there too. The last two functions depend on st.sageidl: 1 writes headers from st.idl, 2 copies
 * display files.
 */
#include "io/sage_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/atomic_file.h"
#include "core/cfile.h"
#include "core/console.h"
#include "core/input_file.h"
#include "core/exit_request.h"

namespace {

// Copies a token into a fixed text field, cut to the field's size minus one
// character, always NUL-terminated.
template <std::size_t N>
void set_field(char (&field)[N], const std::string& token) {
  // The last character is reserved for the terminator: in a field of 8, the token "abcdefghij"
  // leaves "abcdefg" with the NUL at field[7], while "abc" puts it at field[3]. N is deduced from
  // the array, so a plain pointer does not compile here.
  const std::size_t n = token.size() < N - 1 ? token.size() : N - 1;
  std::memcpy(field, token.data(), n);
  field[n] = '\0';
}

// Reads one whitespace-delimited token (of any length) into a text field.
// At the end of the file the field keeps its value.
template <std::size_t N>
void read_text(TokenReader& in, char (&field)[N]) {
  std::string token;
  if (in.word(token)) set_field(field, token);
}

// A number that cannot be read leaves its field unchanged; the token that
// stopped it stays for the next field.
void read_number(TokenReader& in, int& field) { in.read_int(field); }
// The overload follows the type of the record's field. Changing a field between int and float in
// the record therefore switches the parse here without notice, while the matching "%d" or "%f" in
// write_sageidl_header has to be changed by hand.
void read_number(TokenReader& in, float& field) { in.read_float(field); }

// Length of a text field up to its terminator, never past its end.
template <std::size_t N>
int text_length(const char (&field)[N]) {
  // strnlen stops at N, so a field without a terminator gives N instead of a read past the array.
  // The result is an int because the "*" precision in put_text takes one.
  return static_cast<int>(strnlen(field, N));
}

// Writes a text field with "%s" followed by `tail`, reading no further than
// the field's end.
template <std::size_t N>
void put_text(std::FILE* f, const char (&field)[N], const char* tail) {
  std::fprintf(f, "%.*s", text_length(field), field);
  std::fputs(tail, f);
}

// Dispatches a keyword to its section reader; false when the token is no
// section keyword.
bool read_section(const std::string& token, TokenReader& in, SageIdlHeader& idl) {
  if (token == "sagekey_datafiles") {
    read_sagekey_datafiles(in, idl);
  } else if (token == "sagekey_patient") {
    read_sagekey_patient(in, idl);
  } else if (token == "sagekey_sequence") {
    read_sagekey_sequence(in, idl);
  } else if (token == "sagekey_display") {
    read_sagekey_display(in, idl);
  } else if (token == "sagekey_datainfo") {
    read_sagekey_datainfo(in, idl);
  } else if (token == "sagekey_processing") {
    read_sagekey_processing(in, idl);
  } else if (token == "sagekey_userinfo") {
    read_sagekey_userinfo(in, idl);
  } else if (token == "sagekey_dimension") {
    read_sagekey_dimension(in, idl);
  } else {
    return false;
  }
  return true;
}

// The fields of one dimension, in file order.
void read_one_dimension(TokenReader& in, SageIdlHeader& idl, int d) {
  // d is the position in the file, not the dimension number found there; that number is just the
  // first of the eleven fields. The order must stay equal to that of the dimension loop in
  // write_sageidl_header, since nothing in the file labels a field and a swapped pair would be
  // stored under the wrong names.
  read_number(in, idl.dim_number[d]);
  read_text(in, idl.dim_domain[d]);
  read_text(in, idl.orientation[d]);
  read_number(in, idl.n_points[d]);
  read_number(in, idl.width[d]);
  read_number(in, idl.zero_time[d]);
  read_number(in, idl.zero_freq[d]);
  read_number(in, idl.slice_location[d]);
  read_number(in, idl.slice_thickness[d]);
  read_number(in, idl.time_phase[d]);
  read_number(in, idl.freq_phase[d]);
}

// Copies a file byte for byte; false when either file cannot be opened or
// the copy is incomplete.
bool copy_file(const std::string& from, const std::string& to) {
  CFile src = open_input_file(from);
  if (!src) return false;
  AtomicFile dst(to, "wb");
  if (!dst) return false;
  char buf[65536];
  std::size_t got;
  // fread returns 0 both at the end of the file and on an error, so ferror has to tell them apart
  // after the loop; otherwise a source that breaks off would be committed as if complete. A source
  // of 150000 bytes takes blocks of 65536, 65536 and 18928; an empty one skips the loop and is
  // committed with nothing written.
  while ((got = std::fread(buf, 1, sizeof buf, src.get())) > 0) {
    // errno is cleared first because fwrite need not set it when it fails; a value left over from
    // an earlier call would otherwise be passed on as the reason. When it is still 0, the fixed
    // text is used.
    errno = 0;
    if (std::fwrite(buf, 1, got, dst.get()) != got) {
      dst.fail(errno != 0 ? std::strerror(errno) : "a write failed");
      return false;
    }
  }
  if (std::ferror(src.get())) {
    dst.fail("the display file could not be read");
    return false;
  }
  return dst.commit();
}

}  // namespace

void read_sagekey_datafiles(TokenReader& in, SageIdlHeader& idl) {
  read_text(in, idl.header_name);
  read_number(in, idl.n_data_files);
  read_text(in, idl.data_file);
  read_text(in, idl.file_type);
  read_text(in, idl.precision);
  read_number(in, idl.data_offset);
}

void read_sagekey_patient(TokenReader& in, SageIdlHeader& idl) {
  read_text(in, idl.patient_site);
  read_text(in, idl.patient_id);
  read_text(in, idl.patient_name);
  read_text(in, idl.patient_age);
  read_text(in, idl.patient_sex);
  read_number(in, idl.study_number);
  read_number(in, idl.series_number);
  read_text(in, idl.time_acquired);
  read_text(in, idl.date_acquired);
}

// A value that cannot be read, say a word in the place of tr, is not consumed. The numbers after
// it are then tried on that same token and keep their values as well.
void read_sagekey_sequence(TokenReader& in, SageIdlHeader& idl) {
  read_text(in, idl.sequence_name);
  read_number(in, idl.release);
  read_number(in, idl.tr);
  read_number(in, idl.te);
  read_number(in, idl.ti);
  read_number(in, idl.tm);
  read_number(in, idl.tg);
  read_number(in, idl.r1);
  read_number(in, idl.r2);
}

void read_sagekey_display(TokenReader& in, SageIdlHeader& idl) {
  for (auto& type : idl.display_type) read_text(in, type);
  read_text(in, idl.display_channel);
}

void read_sagekey_datainfo(TokenReader& in, SageIdlHeader& idl) {
  read_text(in, idl.data_type);
  read_number(in, idl.center_frequency);
  read_number(in, idl.ppm_offset);
}

// One token is passed over before the count; the user fields themselves
// are not kept, so the count ends as 0.
void read_sagekey_userinfo(TokenReader& in, SageIdlHeader& idl) {
  in.skip_word();
  read_number(in, idl.n_user_fields);
  // Storing 0 keeps the record in line with write_sageidl_header, which prints n_user_fields but
  // no names or values after it; another count would announce fields that the written header does
  // not contain.
  idl.n_user_fields = 0;
}

void read_sagekey_processing(TokenReader& in, SageIdlHeader& idl) {
  read_number(in, idl.global_phase[0]);
  read_number(in, idl.global_phase[1]);
  read_text(in, idl.lb_type);
  read_number(in, idl.lb_amount[0]);
  read_number(in, idl.lb_amount[1]);
}

// Dimension 0 follows the keyword; dimensions 1 to 3 each follow the next
// "sagekey_dimension" token. Dimensions are stored in file order; when the
// file ends before all four are found, the missing ones keep their values.
void read_sagekey_dimension(TokenReader& in, SageIdlHeader& idl) {
  read_one_dimension(in, idl, 0);
  for (int d = 1; d < 4; ++d) {
    std::string token;
    bool found = false;
    // The search consumes whatever stands between two dimensions, other section keywords and
    // "sagekey_endfile" included, without handing it to read_section. The dimensions therefore
    // have to come after the other sections, as write_sageidl_header places them.
    while (in.word(token)) {
      if (token == "sagekey_dimension") {
        found = true;
        break;
      }
    }
    // The search has used up the file, so the walk in read_sageidl_header finds no further token
    // either. With two dimensions in the file, indices 0 and 1 are filled and 2 and 3 stay as they
    // were.
    if (!found) return;
    read_one_dimension(in, idl, d);
  }
}

void read_sageidl_header(const std::string& path, SageIdlHeader& idl) {
  TokenReader in = TokenReader::from_file(path);
  if (!in.ok()) {
    console_printf("==> .shf file could not be opened\n");
    return;
  }

  // The fifteenth token of a version 0.1 header is its version number.
  std::string token;
  bool version_ok = true;
  // The count includes comment marks and rulers. In a header from write_sageidl_header the title
  // gives 4 tokens, its ruler 2, the revision title 3 and its ruler 2, which makes 11; "Sage/IDL",
  // "Header", "Version" and "0.1" are numbers 12 to 15. Adding or removing a word in those opening
  // lines would make this test reject the header.
  for (int i = 1; i <= 15; ++i) {
    if (!in.word(token)) {
      version_ok = false;
      break;
    }
  }
  if (!version_ok || token != "0.1") {
    console_printf("\n\n\nunexpected header file: \n");
    console_printf("----------------------------- \n");
    console_printf("sage headerfile : %s is not of 0.1 format \n", path.c_str());
    console_printf("program terminates ... \n\n");
    end_run(-1);
  }

  // Walk the tokens from the start; comments and unknown tokens are passed
  // over, every section keyword hands over to its reader.
  TokenReader walk = TokenReader::from_file(path);
  while (walk.word(token)) {
    if (token == "sagekey_endfile") break;
    // The result can be ignored: false means only that the token is no keyword, and the loop goes
    // on to the next one. A section that occurs twice is read twice, and values read later replace
    // the earlier ones.
    read_section(token, walk, idl);
  }
}

bool write_sageidl_header(const std::string& path, const SageIdlHeader& idl) {
  AtomicFile out(path);
  if (!out) {
    console_printf("cannot write sage header file %s \n", path.c_str());
    return false;
  }
  std::FILE* f = out.get();

  // The reading loop has no rule of its own for "#" lines; it passes over their words because none
  // equals a keyword. A section keyword standing alone as a word in such a line would start its
  // section reader there.
  std::fprintf(f, "# Sage/IDL Data Header\n");
  std::fprintf(f, "# ====================\n\n\n");
  std::fprintf(f, "# Revision Information\n");
  std::fprintf(f, "# --------------------\n");
  std::fprintf(f, "Sage/IDL Header Version 0.1 \n\n");

  std::fprintf(f, "# Data file Information\n");
  std::fprintf(f, "# ---------------------\n");
  std::fprintf(f, "# This information tells Sage/IDL where the data files\n");
  std::fprintf(f, "# corresponding to this header are located\n");
  std::fprintf(f, "# Data saved from Sage/IDL is in flat file format\n");
  std::fprintf(f, "# Fields are:\n");
  std::fprintf(f, "#    * header name (used to select dataset within Sage/IDL)\n");
  std::fprintf(f, "#    * number of associated data files\n");
  std::fprintf(f, "#    * names of the associated data files, one per line\n");
  std::fprintf(f, "#    * type of file\n");
  std::fprintf(f, "#    * data precision within file (Byte, 16 Bit, 32 Bit, Float)\n");
  std::fprintf(f, "#    * offset to the start of the data (in bytes)\n");
  std::fprintf(f, "sagekey_datafiles\n\n");
  std::fprintf(f, "%s\n", path.c_str());
  std::fprintf(f, "%d\n", idl.n_data_files);
  put_text(f, idl.data_file, "\n");
  put_text(f, idl.file_type, "\n");
  put_text(f, idl.precision, "\n");
  std::fprintf(f, "%d\n\n", idl.data_offset);

  std::fprintf(f, "# Patient Information\n");
  std::fprintf(f, "# -------------------\n");
  std::fprintf(f, "# Fields are:\n");
  std::fprintf(f, "#     * patient site\n");
  std::fprintf(f, "#     * patient ID\n");
  std::fprintf(f, "#     * patient name\n");
  std::fprintf(f, "#     * patient age\n");
  std::fprintf(f, "#     * patient sex\n");
  std::fprintf(f, "#     * study number\n");
  std::fprintf(f, "#     * series number\n");
  std::fprintf(f, "#     * time acquired\n");
  std::fprintf(f, "#     * date acquired\n");
  std::fprintf(f, "sagekey_patient\n\n");
  put_text(f, idl.patient_site, "\n");
  put_text(f, idl.patient_id, "\n");
  put_text(f, idl.patient_name, "\n");
  put_text(f, idl.patient_age, "\n");
  put_text(f, idl.patient_sex, "\n");
  std::fprintf(f, "%d\n", idl.study_number);
  std::fprintf(f, "%d\n", idl.series_number);
  put_text(f, idl.time_acquired, "\n");
  put_text(f, idl.date_acquired, "\n\n");

  std::fprintf(f, "# Pulse Sequence Information\n");
  std::fprintf(f, "# --------------------------\n");
  std::fprintf(f, "# Fields are:\n");
  std::fprintf(f, "#     * name\n");
  std::fprintf(f, "#     * release\n");
  std::fprintf(f, "#     * TR\n");
  std::fprintf(f, "#     * TE\n");
  std::fprintf(f, "#     * TI\n");
  std::fprintf(f, "#     * TM\n");
  std::fprintf(f, "#     * TG\n");
  std::fprintf(f, "#     * R1\n");
  std::fprintf(f, "#     * R2\n");
  std::fprintf(f, "sagekey_sequence\n\n");
  put_text(f, idl.sequence_name, "\n");
  std::fprintf(f, "%f\n", static_cast<double>(idl.release));
  std::fprintf(f, "%f\n", static_cast<double>(idl.tr));
  std::fprintf(f, "%f\n", static_cast<double>(idl.te));
  std::fprintf(f, "%f\n", static_cast<double>(idl.ti));
  std::fprintf(f, "%f\n", static_cast<double>(idl.tm));
  std::fprintf(f, "%f\n", static_cast<double>(idl.tg));
  std::fprintf(f, "%d\n", idl.r1);
  std::fprintf(f, "%d\n\n", idl.r2);

  std::fprintf(f, "# Display Information\n");
  std::fprintf(f, "# -------------------\n");
  std::fprintf(f, "# This section gives information about how the data is to be\n");
  std::fprintf(f, "# displayed when first loaded\n");
  std::fprintf(f, "# Fields are\n");
  std::fprintf(f, "#     * display types\n");
  std::fprintf(f, "#         Four fields are required, values allowed are\n");
  std::fprintf(f, "#         Spectrum, Image, Grid, Stack, Data, None\n");
  std::fprintf(f, "#     * display channel\n");
  std::fprintf(f, "#         Allowed values are\n");
  std::fprintf(f, "#         Real, Imaginary, Magnitude, Power, Phase\n");
  std::fprintf(f, "sagekey_display\n\n");
  for (const auto& type : idl.display_type) put_text(f, type, "\n");
  put_text(f, idl.display_channel, "\n\n");

  std::fprintf(f, "# Data Information\n");
  std::fprintf(f, "# ----------------\n");
  std::fprintf(f, "# This section contains miscellaneous information about the data\n");
  std::fprintf(f, "# Fields are\n");
  std::fprintf(f, "#     * data type, either Real or Complex\n");
  std::fprintf(f, "#     * center frequency, in MHz\n");
  std::fprintf(f, "#     * ppm offset from 0 Hz (e.g. 4.7 for protons)\n");
  std::fprintf(f, "sagekey_datainfo\n\n");
  put_text(f, idl.data_type, "\n");
  std::fprintf(f, "%f\n", static_cast<double>(idl.center_frequency));
  std::fprintf(f, "%f\n\n", static_cast<double>(idl.ppm_offset));

  std::fprintf(f, "# Processing Information\n");
  std::fprintf(f, "# ----------------------\n");
  std::fprintf(f, "# This section contains information about the processing\n");
  std::fprintf(f, "# that has been applied so far.  Phase is correctly\n");
  std::fprintf(f, "# accumulated, but apodization is overwritten on each application\n");
  std::fprintf(f, "# Fields are\n");
  std::fprintf(f, "#     * applied global phase (zero and first order)\n");
  std::fprintf(f, "#     * type of line broadening\n");
  std::fprintf(f, "#     * amount of line broadening (two parameters, meaning\n");
  std::fprintf(f, "#         depends on type of line broadening\n");
  std::fprintf(f, "sagekey_processing\n\n");
  std::fprintf(f, "%f\t%f\n", static_cast<double>(idl.global_phase[0]),
               static_cast<double>(idl.global_phase[1]));
  put_text(f, idl.lb_type, "\n");
  std::fprintf(f, "%f\t%f\n\n", static_cast<double>(idl.lb_amount[0]),
               static_cast<double>(idl.lb_amount[1]));

  std::fprintf(f, "# User fields\n");
  std::fprintf(f, "# -----------\n");
  std::fprintf(f, "# This section contains optional information that the user\n");
  std::fprintf(f, "# has provided\n");
  std::fprintf(f, "# Fields are\n");
  std::fprintf(f, "#     * number of following user fields\n");
  std::fprintf(f, "#     For each field\n");
  std::fprintf(f, "#     * field name\n");
  std::fprintf(f, "#     * field value\n");
  std::fprintf(f, "sagekey_userinfo\n\n");
  std::fprintf(f, "%d\n\n", idl.n_user_fields);

  std::fprintf(f, "# Dimensional Information\n");
  std::fprintf(f, "# -----------------------\n");
  std::fprintf(f, "# This section contains information about each of the dimensions\n");
  std::fprintf(f, "# For each dimension, the fields are\n");
  std::fprintf(f, "#     * number of the dimension (0, 1, 2, or 3)\n");
  std::fprintf(f, "#     * domain\n");
  std::fprintf(f, "#         The allowed values are:\n");
  std::fprintf(f, "#         Time, Space, Frequency, Kspace, None\n");
  std::fprintf(f, "#     * orientation\n");
  std::fprintf(f, "#         This field is used only by Space and Kspace dimensions\n");
  std::fprintf(f, "#         Typical values are RL, AP, SI, or NA (not applicable)\n");
  std::fprintf(f, "#     * number of points\n");
  std::fprintf(f, "#     * width\n");
  std::fprintf(f, "#         This is in Hz for Time, Frequency; mm for Space, Kspace\n");
  std::fprintf(f, "#         and points for None\n");
  std::fprintf(f, "#     * zero_time\n");
  std::fprintf(f, "#         The time/kspace offset of the first point, in units\n");
  std::fprintf(f, "#         of s, 1/mm\n");
  std::fprintf(f, "#     * zero_freq\n");
  std::fprintf(f, "#         The frequency/space offset of the first point, in units\n");
  std::fprintf(f, "#         of Hz, mm\n");
  std::fprintf(f, "#     * slice location\n");
  std::fprintf(f, "#     * slice thickness\n");
  std::fprintf(f, "#         These two fields hold the RF localized position within\n");
  std::fprintf(f, "#         the dimension, rather than the phase encode position\n");
  std::fprintf(f, "#     * time phase correction\n");
  std::fprintf(f, "#     * freq phase correction\n");
  std::fprintf(f, "#         These two fields give the amount of phase correction\n");
  std::fprintf(f, "#         to apply before and after FFT to correctly position\n");
  std::fprintf(f, "#         and phase the data set during reconstruction\n");
  std::fprintf(f, "#         time phase correction applies to time/kspace data\n");
  std::fprintf(f, "#         freq phase correction applies to freq/space data\n\n");
  for (int d = 0; d < 4; ++d) {
    std::fprintf(f, "# dimension %d\n", d);
    std::fprintf(f, "# -----------\n");
    std::fprintf(f, "sagekey_dimension\n");
    // The comment line above shows the position d, while this number comes from the record, so the
    // two can differ. Four blocks are written whatever the record holds.
    std::fprintf(f, "%d\n", idl.dim_number[d]);
    put_text(f, idl.dim_domain[d], "\n");
    put_text(f, idl.orientation[d], "\n");
    std::fprintf(f, "%d\n", idl.n_points[d]);
    std::fprintf(f, "%f\n", static_cast<double>(idl.width[d]));
    std::fprintf(f, "%f\n", static_cast<double>(idl.zero_time[d]));
    std::fprintf(f, "%f\n", static_cast<double>(idl.zero_freq[d]));
    std::fprintf(f, "%f\n", static_cast<double>(idl.slice_location[d]));
    std::fprintf(f, "%f\n", static_cast<double>(idl.slice_thickness[d]));
    std::fprintf(f, "%f\n", static_cast<double>(idl.time_phase[d]));
    std::fprintf(f, "%f\n\n", static_cast<double>(idl.freq_phase[d]));
  }

  std::fprintf(f, "# End of File Tag\n");
  std::fprintf(f, "# ---------------\n");
  std::fprintf(f, "sagekey_endfile\n");
  // The single prints are not checked one by one; what commit() returns decides whether the header
  // counts as written.
  if (out.commit()) return true;
  console_printf("cannot write sage header file %s \n", path.c_str());
  return false;
}

bool write_result_sage_headers(FitState& st) {
  if (st.sageidl != 1) return true;
  bool ok = true;
  // Result name endings: data file, header file.
  static constexpr const char* endings[6][2] = {
      {".org.sdf", ".org.shf"},       {".cororg.sdf", ".cororg.shf"}, {".fit.sdf", ".fit.shf"},
      {".res.sdf", ".res.shf"},       {".fit0.sdf", ".fit0.shf"},     {".nln0.sdf", ".nln0.shf"}};
  for (int i = 0; i < 6; ++i) {
    // One record serves the six headers, with only the changing entries replaced. For fnm "abc"
    // the first pass stores "abc.org.sdf" and writes "abc.org.shf". The data file has to be set
    // before the write, since the header takes that name from idl.
    set_field(st.idl.data_file, st.fnm + endings[i][0]);
    // The order of the table matters: the five headers before this one are written with the old
    // count. With nLines 10 and n_patterns 2, only the ".nln0" header gets 12.
    if (i == 5) st.idl.n_points[1] = st.nLines + st.n_patterns;
    // The operator &= does not short-circuit, so the remaining headers are still attempted after
    // one has failed, and a single failure makes the result false.
    ok &= write_sageidl_header(st.fnm + endings[i][1], st.idl);
  }
  return ok;
}

void copy_sage_display_files(const FitState& st) {
  if (st.sageidl != 2) return;
  // With fnm "abc" and path "/data/" the source is "/data/.ddd.abc" and the first copy
  // "/data/.ddd.abc.org". The path is joined as it stands, so unless it is empty it has to bring
  // its own closing separator.
  const std::string source = ".ddd." + st.fnm;
  const char* endings[3] = {".org", ".fit", ".res"};
  for (const char* e : endings) console_printf("%s\n", (source + e).c_str());
  for (const char* e : endings) {
    const std::string to = st.path + source + e;
    if (!copy_file(st.path + source, to))
      console_printf("could not copy SAGE display file %s to %s \n", (st.path + source).c_str(),
                  to.c_str());
  }
}
