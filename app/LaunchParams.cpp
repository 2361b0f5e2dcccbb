/*
 * Turns the decoded launch text into a LaunchParams and lists it back as key/value pairs. Three
 * tables pair each key with a member pointer. Parse and Items walk these tables in the same order,
 * so a key added to a table is both read and listed. An absent or empty integer keeps the struct's
 * default, and an absent text stays empty.
 */
#include "LaunchParams.h"

#include "LaunchText.h"

#include <climits>

namespace {

// The standard wide-text-to-integer conversion: leading blanks, an optional sign, decimal digits up to the
// first other character; no digits give 0; values beyond the 32-bit range are clamped.
int toInteger(const QString& text) {
    qsizetype i = 0;
    // Blanks are the space and the characters from tab to carriage return.
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // The check runs after each digit, so value never passes INT_MAX*10+9 and cannot overflow.
        // "-2147483648" also clamps here, to INT_MIN.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    // No digits leave 0, so "abc" or "-" give 0.
    return int(negative ? -value : value);
}

struct IntKey {
    const char* key;
    int LaunchParams::*member;
};
struct TextKey {
    const char* key;
    QString LaunchParams::*member;
};

// The keys in the order in which Parse reads them; TIMEOUT (16 bits) stands between the two integer groups.
constexpr IntKey kIntKeysBeforeTimeout[] = {
    {"RTAG", &LaunchParams::rtag},       {"DEBUG", &LaunchParams::debug},   {"DMODE", &LaunchParams::dmode},
    {"ENCHD", &LaunchParams::enchd},     {"RMMETA", &LaunchParams::rmmeta}, {"RMINI", &LaunchParams::rmini},
    {"NEWPATH", &LaunchParams::newpath},
};
constexpr IntKey kIntKeysAfterTimeout[] = {
    {"TPOS", &LaunchParams::tpos},
    {"DPOS", &LaunchParams::dpos},
    {"TOMSG", &LaunchParams::tomsg},
    {"DLMODE", &LaunchParams::dlmode},
};
constexpr TextKey kTextKeys[] = {
    {"WT", &LaunchParams::wt},           {"VER", &LaunchParams::ver},
    {"PATCH", &LaunchParams::patch},     {"URL", &LaunchParams::url},
    {"HOST", &LaunchParams::host},       {"AUTH", &LaunchParams::auth},
    {"CS", &LaunchParams::cs},           {"DF", &LaunchParams::df},
    {"DR", &LaunchParams::dr},           {"SF", &LaunchParams::sf},
    {"UNID", &LaunchParams::unid},       {"TITLE", &LaunchParams::title},
    {"IMG", &LaunchParams::img},         {"UN", &LaunchParams::un},
    {"RN", &LaunchParams::rn},           {"LANG", &LaunchParams::lang},
    {"SEMSG", &LaunchParams::semsg},     {"ADDMSG", &LaunchParams::addmsg},
    {"FURL", &LaunchParams::furl},       {"TYPE", &LaunchParams::type},
    {"VURL", &LaunchParams::vurl},       {"SURL", &LaunchParams::surl},
    {"BROWSER", &LaunchParams::browser}, {"WEBPUSHURL", &LaunchParams::webpushurl},
    {"EMPNO", &LaunchParams::empno},     {"CHECKHOST", &LaunchParams::checkhost},
    {"PF", &LaunchParams::pf},           {"PF2", &LaunchParams::pf2},
};

// The appended "=" keeps a key from matching a longer key that begins with it, so "PF=" does not
// match "PF2=1".
QString valueOf(const QString& text, const char* key) {
    return LaunchText::GetParamValue(text, QLatin1String(key) + QLatin1Char('='));
}

// The auto parameter makes this a template, so it accepts either integer table.
void readIntegers(const QString& text, const LaunchParams& defaults, LaunchParams& params, const auto& keys) {
    for (const IntKey& k : keys) {
        const QString value = valueOf(text, k.key);
        // An empty value counts as absent: "DMODE=" keeps -1, while "DMODE=x" gives 0.
        params.*k.member = value.isEmpty() ? defaults.*k.member : toInteger(value);
    }
}

} // namespace

LaunchParams LaunchParams::Parse(const QString& decodedLaunchText) {
    // A default-built instance supplies each member's initializer, so the defaults are written
    // only in the header.
    const LaunchParams defaults;
    LaunchParams params;
    readIntegers(decodedLaunchText, defaults, params, kIntKeysBeforeTimeout);
    const QString timeout = valueOf(decodedLaunchText, "TIMEOUT");
    // Only the low 16 bits are kept: 70000 becomes 4464, and 40000 becomes -25536 in the signed
    // 16-bit field.
    params.timeout = timeout.isEmpty() ? defaults.timeout : std::int16_t(toInteger(timeout) & 0xFFFF);
    readIntegers(decodedLaunchText, defaults, params, kIntKeysAfterTimeout);
    for (const TextKey& k : kTextKeys)
        params.*k.member = valueOf(decodedLaunchText, k.key);
    // Only the storage root gets backslashes, so "C:/Docs/a" becomes "C:\Docs\a".
    params.dr.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return params;
}

QList<QPair<QString, QString>> LaunchParams::Items() const {
    QList<QPair<QString, QString>> items;
    for (const IntKey& k : kIntKeysBeforeTimeout)
        items.append({QLatin1String(k.key), QString::number(this->*k.member)});
    items.append({QStringLiteral("TIMEOUT"), QString::number(timeout)});
    for (const IntKey& k : kIntKeysAfterTimeout)
        items.append({QLatin1String(k.key), QString::number(this->*k.member)});
    for (const TextKey& k : kTextKeys)
        items.append({QLatin1String(k.key), this->*k.member});
    return items;
}

QString LaunchParams::ShownCookie(const QString& cookie) {
    const qsizetype equals = cookie.indexOf(u'=');
    const QString name = equals < 0 ? QString() : cookie.left(equals);
    // Without "=", equals is -1, so the name is empty and the whole cookie is counted: "abc" gives
    // "=<3 characters>" and "SID=xyz" gives "SID=<3 characters>".
    return QStringLiteral("%1=<%2 characters>").arg(name, QString::number(cookie.size() - equals - 1));
}
