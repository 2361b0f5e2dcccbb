#pragma once

#include "StoreLock.h"

#include <QString>

// Whether a message the run stored is still where its index record says:
// `fileName`.eml in `folder`, and a record naming it in the folder's .idx.
// The run asks before it deletes the document on the server, holding the
// store's lock, so that a message moved away or lost by another program's
// change is never deleted on the server. `reason` tells what is missing;
// `between` runs while another holder keeps the store.
bool StoredMessageInPlace(const QString& storeRoot, const QString& folder, const QString& fileName,
                          QString* reason, const StoreLock::WaitHook& between = {});
