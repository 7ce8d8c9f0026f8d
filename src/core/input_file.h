// Opening of input files. Only regular files are opened: a directory, a
// FIFO or a device (/dev/zero, /dev/null, a terminal) is refused with a
// message, and the open never blocks, since a FIFO is opened without
// waiting for a writer and then refused. Text files also have a size
// bound, so that no reader takes in an input without end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "core/cfile.h"

// Text inputs (control files, parametric patterns, SAGE/IDL headers) are
// small; anything beyond this is not one of them.
constexpr std::size_t max_text_file_bytes = std::size_t{16} << 20;

constexpr std::size_t no_size_bound = static_cast<std::size_t>(-1);

// Opens `name` for binary reading when it is a regular file of at most
// max_bytes bytes. Otherwise the returned CFile is empty; a file that exists
// but is refused (not a regular file, too large) is named in one printed
// line first ("I/O error : ..."), a file that cannot be opened at all is
// left to the caller's own message.
CFile open_input_file(const std::string& name, std::size_t max_bytes = no_size_bound);

// The reason open_input_file would refuse `name`, or an empty text when it
// would open it (or when it cannot be opened at all). Does not block.
std::string input_refusal(const std::string& name, std::size_t max_bytes = no_size_bound);
