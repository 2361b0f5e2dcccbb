/*
 * Sorts what follows a title's base into ".eml", a strictly parsed "(n).eml", or anything else.
 */
#include "MessageNameSuffix.h"

#include <cstdint>
#include <limits>

int MessageNameSuffix::AfterBase(QByteArrayView rest) {
    if (rest == ".eml")
        return kPlain;
    // For "(12).eml" the digits "12" between "(" and ").eml" are parsed; a rejected number makes
    // the suffix kOther.
    const int n = rest.startsWith('(') && rest.endsWith(").eml") ? Number(rest.sliced(1).chopped(5)) : -1;
    return n >= 0 ? n : kOther;
}

int MessageNameSuffix::Number(QByteArrayView digits) {
    // Eleven digits or more never fit an int, and "07" is not how the writer writes a number.
    if (digits.isEmpty() || digits.size() > 10 || (digits[0] == '0' && digits.size() > 1))
        return -1;
    std::int64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n <= std::numeric_limits<int>::max() ? int(n) : -1;
}
