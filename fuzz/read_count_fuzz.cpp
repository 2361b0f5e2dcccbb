// The read flag of stored messages from the local store (which any program of
// the user may have written): only the "-ReadCount" values of the header block
// may change, and setting the flag twice changes nothing more.

#include "StoreMethods.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray original(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const bool read : {true, false}) {
        QByteArray message = original;
        bool changed = false;
        const bool found = StoreMethods::SetReadCount(message, read, changed);
        if ((!found || !changed) && message != original)
            std::abort();
        QByteArray again = message;
        bool changedAgain = false;
        if (StoreMethods::SetReadCount(again, read, changedAgain) != found || changedAgain ||
            again != message)
            std::abort();
    }
    return 0;
}
