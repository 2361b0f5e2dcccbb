#pragma once

// The component's lock count: live objects, held class objects and server
// locks. The library may be unloaded only while it is 0.
namespace ModuleLock {
void Lock();
void Unlock();
long Count();
} // namespace ModuleLock
