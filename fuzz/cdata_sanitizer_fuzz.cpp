// The CDATA cleaner that runs over every XML reply before it is parsed, in both of its
// character widths. The length of the text never changes, and outside CDATA nothing does.

#include "XmlCdataSanitizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

template <class CharT> void Check(std::basic_string<CharT> text) {
    XmlCdataSanitizer<CharT> sanitizer;
    const std::basic_string<CharT> cleaned = sanitizer.Sanitize(text);
    if (cleaned.size() != text.size())
        std::abort();
    // Only control characters become blanks.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (cleaned[i] != text[i] &&
            (cleaned[i] != CharT(' ') || static_cast<unsigned long>(text[i]) >= 0x20))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Check(std::string(reinterpret_cast<const char*>(data), size));
    std::u16string wide;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    Check(wide);
    return 0;
}
