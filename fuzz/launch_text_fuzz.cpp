// The launch link, which any web page can open: decoded, split into its values, read
// as the launch parameters, and its version and language taken as start-up takes them.

#include "LanguageChoice.h"
#include "LaunchParams.h"
#include "LaunchText.h"
#include "UpdateCheck.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString link = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString decoded = LaunchText::Decode(link);
    (void)LaunchText::GetParamValue(decoded, QStringLiteral("URL="));
    const LaunchParams params = LaunchParams::Parse(decoded);
    // Start-up compares the link's version with the program's and picks the bundle from LANG.
    const QString local = QStringLiteral("3.5.0.0");
    if (UpdateCheck::CompareVersions(params.ver, local) != -UpdateCheck::CompareVersions(local, params.ver))
        __builtin_trap();
    (void)LanguageChoice::CodeForLaunch(params.lang);
    // The payload without the Base64 step, as a page could also write it.
    (void)LaunchParams::Parse(LaunchText::UrlDecodeParam(link));
    return 0;
}
