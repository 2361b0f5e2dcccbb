#pragma once

#include <filesystem>

// Whether a folder is known to hold no sub-folder without reading its entries.
// Some file systems count a folder's sub-folders in its link count (its name,
// its own "." and each sub-folder's ".."), so a count of 2 says there is none.
// Only those file systems are trusted; on any other, with any other count
// (1 means "not counted"), or on any failure the answer is false, and the
// caller reads the folder. A link to a folder is no sub-folder.
bool IsKnownLeafFolder(const std::filesystem::path& folder);
