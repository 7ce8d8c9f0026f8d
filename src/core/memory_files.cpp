/*
 * One pointer per thread, swapped by scopes that must end in reverse order of construction.
 */
#include "core/memory_files.h"

namespace {
thread_local MemoryFiles* installed = nullptr;
}

MemoryFiles* thread_memory_files() { return installed; }

MemoryFilesScope::MemoryFilesScope(MemoryFiles& files) : previous_(installed) { installed = &files; }

MemoryFilesScope::~MemoryFilesScope() { installed = previous_; }
