// The journal of a cut-off store change, read from the store's root (which
// any program of the user may have written): whatever it holds, reading it
// never fails wildly, and an entry it accepts is written back byte for byte.

#include "StoreJournal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<StoreJournal::Entry> entry = StoreJournal::Parse(bytes);
    if (entry &&
        (StoreJournal::Format(*entry) != bytes || !entry->from.is_absolute() || !entry->to.is_absolute()))
        std::abort();
    return 0;
}
