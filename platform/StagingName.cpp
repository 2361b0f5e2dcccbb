/*
 * Builds the hidden names that copies are staged under and recognises them again. Parse accepts
 * the shape Make produces. RemoveLeftover uses the process id that Parse extracts, together with
 * ProcessEnded, to delete only entries whose builder is gone.
 */
#include "StagingName.h"

#include "FileOps.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

std::string StagingName::Make(const std::string& name) {
    // Shared by all threads of the process, so two copies of one name never get the same number;
    // the name part is cut to 64 bytes. E.g. process 1234, third call for "a.txt":
    // ".a.txt.1234-2.part".
    static std::atomic<unsigned> counter{0};
    return "." + name.substr(0, 64) + "." + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + ".part";
}

bool StagingName::Parse(const std::string& name, pid_t* pid) {
    static const std::string suffix = ".part";
    if (name.size() < 2 + suffix.size() || name.front() != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // ".<name>.<pid>-<counter>.part": digits, a dash, digits before the suffix.
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const size_t dot = stem.rfind('.');
    const size_t dash = stem.rfind('-');
    // The last dot and the last dash must frame at least one digit, with more digits after the
    // dash: for ".a.txt.1234-2", dot is 6 and dash is 11.
    if (dot == 0 || dot == std::string::npos || dash == std::string::npos || dash < dot + 2 ||
        dash + 1 == stem.size())
        return false;
    const auto digits = [&](size_t from, size_t to) {
        return std::all_of(stem.begin() + static_cast<long>(from), stem.begin() + static_cast<long>(to),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    // At most nine pid digits, so stol cannot overflow.
    if (!digits(dot + 1, dash) || !digits(dash + 1, stem.size()) || dash - dot > 10)
        return false;
    if (pid)
        *pid = static_cast<pid_t>(std::stol(stem.substr(dot + 1, dash - dot - 1)));
    return true;
}

bool StagingName::RemoveLeftover(const std::filesystem::path& folder, const std::string& name) {
    pid_t owner = 0;
    // A parsed pid of 0 is not checked for a running process, so such an entry is removed.
    if (!Parse(name, &owner) || (owner > 0 && !ProcessEnded(owner)))
        return false;
    FileOps ops;
    return ops.remove(folder / name).ok;
}

bool StagingName::ProcessEnded(pid_t pid) {
    // Signal 0 only tests the id; EPERM, a process of another user, counts as still running.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}
