/*
 * Formats a std::tm through strftime_l with a C locale that is made on the first call and reused.
 */
#include "TimeText.h"

#include <locale.h>

std::string FormatTimeC(const std::tm& time, const char* pattern) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    char buffer[128];
    const std::size_t length = ::strftime_l(buffer, sizeof buffer, pattern, &time, cLocale);
    return std::string(buffer, length);
}
