// Files a killed run leaves behind: the hidden temporaries of whole-file
// writes (".NAME.tmp-PID-N" of molvane, ".NAME.tmp.PID" of molvane-batch)
// and the ".NAME.part-PID-HOST" files of an import that did not finish.
// The next run of the same work removes them.
#pragma once

#include <filesystem>
#include <string>

// The suffix of an import's files before they are renamed into place.
std::string part_suffix();

// Removes from `folder` (not its subfolders) every hidden temporary of a
// whole-file write whose name starts with "." + prefix (every one for an
// empty prefix); for a folder no other process writes into. Returns the
// number removed.
int remove_temporaries(const std::filesystem::path& folder, const std::string& prefix = "");

// Removes from `folder` the ".part" files of imports that ended without
// renaming them: those made on this host by a process that no longer
// runs. Returns the number removed.
int remove_stale_parts(const std::filesystem::path& folder);
