// molvane-import: turns a NIfTI-MRS file or a plain complex FID into molvane
// data files (one per voxel and index of the higher dimensions, or averaged
// or selected along named dimensions), each with its metadata sidecar, and,
// with a table of peaks, a compact control file for each.
#pragma once

#include "import/import_options.h"
#include "import/plain_fid.h"

// Exit statuses of molvane-import.
namespace import_status {
enum { ok = 0, bad_input = 1, usage = 2, write_failed = 3 };
}

// The import the options describe. Prints its messages on standard output
// and returns the exit status; writes every file into o.outdir or none.
int run_import(const ImportOptions& o);

// The whole program: arguments as main() receives them; returns the exit
// status. The command line over run_import.
int molvane_import_main(int argc, char** argv);
