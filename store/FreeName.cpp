/*
 * Tries the wanted name, then "wanted (2)" up to "wanted (1000)", and returns the first on which
 * neither the entry nor its side file exists.
 */
#include "FreeName.h"

#include "IdxFile.h"

#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 1000;

bool Taken(const fs::path& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling link still makes a name taken.
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

std::optional<fs::path> FreeName::ForFolder(const fs::path& wanted) {
    for (int number = 1; number <= kAttempts; ++number) {
        const fs::path candidate =
            number == 1 ? wanted : fs::path(wanted.native() + " (" + std::to_string(number) + ")");
        if (!Taken(candidate) && !Taken(IdxFile::SideFile(candidate)))
            return candidate;
    }
    return std::nullopt;
}
