#pragma once

#include <fcntl.h>
#include <filesystem>

// Opens a folder read-only and close-on-exec, to sync it or to reach its
// entries by name; the path is taken as it is. -1 with errno set when the
// path is not an openable folder.
inline int OpenFolder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
