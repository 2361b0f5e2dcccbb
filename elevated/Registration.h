#pragma once

#include "ComAbi.h"

#include <QString>

// Registration of the component in the emulated registry (classes root):
// the two ProgIDs, the class with its server path, threading model and AppID,
// the AppID keys and the interface. Only what holds is written: the component
// carries no type library (GetTypeInfoCount answers 0) and is not raised to
// other rights (it runs with those of the process that loads it), so there
// are no TypeLib, Elevation or elevation-prompt name entries.
namespace Registration {
// Writes every key; the first failure ends it with its result.
HRESULT Register();
// Removes the keys Register wrote, keeping "CLSID", "AppID" and "Interface"
// themselves. Keys already absent count as removed; E_ACCESSDENIED when a
// key could not be removed (the others are still tried).
HRESULT Unregister();
// The library's file (the module path written into the registry).
QString ModulePath();
} // namespace Registration
