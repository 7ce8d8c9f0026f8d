// SAGE/IDL "Version 0.1" header files (".shf"): reading a header into the
// record idl, writing a header from it, and the headers and display-file
// copies that a fit run leaves next to its binary results.
#pragma once

#include <string>

#include "core/tokens.h"
#include "core/fit_state.h"
#include "core/sage_header_record.h"

// Fills idl from the header file `path`. A file that cannot be opened is
// reported and leaves idl unchanged; a header not of version 0.1 is
// reported and ends the run with status -1.
void read_sageidl_header(const std::string& path, SageIdlHeader& idl);

// Writes the header file `path` from idl, whole or not at all; `path`
// itself is written in the place of the header name. A file that cannot be
// written is reported, false is returned and the run goes on.
bool write_sageidl_header(const std::string& path, const SageIdlHeader& idl);

// Section readers: each reads, from a reader positioned just after its
// keyword, the fields of its section into idl.
void read_sagekey_datafiles(TokenReader& in, SageIdlHeader& idl);
void read_sagekey_patient(TokenReader& in, SageIdlHeader& idl);
void read_sagekey_sequence(TokenReader& in, SageIdlHeader& idl);
void read_sagekey_display(TokenReader& in, SageIdlHeader& idl);
void read_sagekey_datainfo(TokenReader& in, SageIdlHeader& idl);
void read_sagekey_userinfo(TokenReader& in, SageIdlHeader& idl);
void read_sagekey_processing(TokenReader& in, SageIdlHeader& idl);
void read_sagekey_dimension(TokenReader& in, SageIdlHeader& idl);

// Under the SAGE/IDL convention (sageidl 1) writes one header for each of
// the six binary results of a fit, in the working directory: st.fnm +
// ".org.shf", ".cororg.shf", ".fit.shf", ".res.shf", ".fit0.shf" and
// ".nln0.shf" (false when any could not be written), each describing its data file (st.fnm + ".org.sdf" and so
// on, without path). Before the last one st.idl.n_points[1] is set to
// nLines + n_patterns (and stays so); st.idl.data_file keeps the name of
// the last data file. Does nothing when sageidl is not 1.
bool write_result_sage_headers(FitState& st);

// Under convention 2 (sageidl 2) copies the SAGE display file path +
// ".ddd." + fnm byte for byte to the same name followed by ".org", ".fit"
// and ".res", printing each destination name without path first. A copy
// that fails does not stop the run. Does nothing when sageidl is not 2.
// Call it after the fit run has cut a ".bin" ending off fnm.
void copy_sage_display_files(const FitState& st);
