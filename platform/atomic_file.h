// Whole-file replacement that readers never see half done, shared by the profile
// (ini) files and the registry store.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace platform {

// Writes `contents` to a new file in the folder of `path`, flushes it to disk
// (fsync) and renames it over `path`. A reader that opens `path` sees either the old
// file or the new one whole; a descriptor opened before the call keeps reading the
// old content. The folder must exist; missing parents are not created.
//
// Permission bits: when `path` already exists the new file gets its bits; otherwise
// `new_file_mode` as filtered by the process umask, as open(2) would create it. A
// symbolic link at `path` is replaced by a regular file.
//
// Returns false, leaving `path` untouched and no temporary file behind, when any
// step fails (for example when `path` names a folder or the folder is not
// writable). Any thread may call; calls for different paths are independent, and
// two concurrent calls for one path each leave a whole file (the last rename wins).
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t new_file_mode);

}  // namespace platform
