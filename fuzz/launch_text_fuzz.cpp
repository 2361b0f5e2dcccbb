// The launch link, which any web page can open: decoded, split into its values and read
// as the launch parameters.

#include "LaunchParams.h"
#include "LaunchText.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString link = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString decoded = LaunchText::Decode(link);
    (void)LaunchText::GetParamValue(decoded, QStringLiteral("URL="));
    (void)LaunchParams::Parse(decoded);
    // The payload without the Base64 step, as a page could also write it.
    (void)LaunchParams::Parse(LaunchText::UrlDecodeParam(link));
    return 0;
}
