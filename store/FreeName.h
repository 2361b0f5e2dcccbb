#pragma once

#include <filesystem>
#include <optional>

// Free names for a folder of the store: a folder pasted onto a taken name gets
// "name (2)", "name (3)", ... A name counts as free only when its .idx side
// file's name is free too, so that the folder never meets an index that is not
// its own.
class FreeName {
public:
    // The first of `wanted`, "wanted (2)", "wanted (3)", ... on which neither an
    // entry nor "<name>.idx" exists (links count, dangling ones too); nothing
    // when none of the first thousand is free.
    static std::optional<std::filesystem::path> ForFolder(const std::filesystem::path& wanted);
};
