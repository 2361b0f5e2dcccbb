/*
 * One process-wide atomic count: Lock raises it, Unlock lowers it.
 */
#include "ModuleLock.h"

#include <atomic>

namespace {
std::atomic<long> g_locks{0};
} // namespace

void ModuleLock::Lock() {
    ++g_locks;
}

void ModuleLock::Unlock() {
    --g_locks;
}

long ModuleLock::Count() {
    return g_locks.load();
}
