#pragma once

#include <filesystem>
#include <string_view>

// What a store folder holds, read from the disk without following links. The
// one walk behind every "does this folder still hold mail" question of the
// dialog and the store component.
class StoreContent {
public:
    enum class Depth {
        Folder, // the folder's own entries
        Tree,   // the folder and every folder below it
    };
    enum class Counted {
        Messages,           // stored messages only
        MessagesAndIndexes, // stored messages and side files
    };

    // Whether a stored message (a regular file "*.eml") lies in the folder or,
    // with Depth::Tree, anywhere below it; with MessagesAndIndexes a side file
    // counts too. A folder that cannot be read holds nothing that is seen; a
    // tree too large to look through counts as holding messages.
    static bool HoldsMessages(const std::filesystem::path& folder, Depth depth,
                              Counted counted = Counted::Messages);
    // Whether the name is the name of a stored message ("*.eml").
    static bool IsMessageName(std::string_view name);
    // Whether the name is the name of a side file ("*.idx").
    static bool IsSideFileName(std::string_view name);
};
