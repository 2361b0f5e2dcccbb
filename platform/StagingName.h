#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

// The hidden name a copy is built under beside its destination,
// ".<name>.<pid>-<n>.part", until it is complete and takes its real name. The
// process id in it tells a copy still being built from the debris of a killed one.
class StagingName {
public:
    // A staging name for a copy of the entry `name` made by this process, unique within it.
    static std::string Make(const std::string& name);
    // True for a staging name; *pid receives the process that builds it.
    static bool Parse(const std::string& name, pid_t* pid = nullptr);
    // Removes the folder's entry of that name when it is the staging entry of a
    // process that no longer runs (a killed copy's debris); a running copy's
    // stays. True when it went.
    static bool RemoveLeftover(const std::filesystem::path& folder, const std::string& name);
    // True when no process of that id runs any more (its leftovers are debris).
    static bool ProcessEnded(pid_t pid);
};
