/*
 * Maps launch values, desktop locales and bundle file names to three-letter language codes,
 * falling back to ENG or an empty string when nothing matches, and builds the window title from a
 * code. The functions are static and keep no state.
 */
#include "LanguageChoice.h"

#include "LanguageResources.h"

QString LanguageChoice::CodeForLaunch(const QString& lang) {
    for (const char* code : {"KOR", "CHS", "HUN", "IND"}) {
        // The match ignores case, but the value comes back as given, so "kor" stays lowercase.
        if (lang.compare(QLatin1String(code), Qt::CaseInsensitive) == 0)
            return lang;
    }
    return QStringLiteral("ENG");
}

QString LanguageChoice::CodeForLocale(const QLocale& locale) {
    switch (locale.language()) {
    case QLocale::Hungarian:
        return QStringLiteral("HUN");
    case QLocale::Korean:
        return QStringLiteral("KOR");
    case QLocale::Indonesian:
        return QStringLiteral("IND");
    case QLocale::Chinese:
        // Chinese for any other territory falls through to ENG.
        if (locale.territory() == QLocale::China)
            return QStringLiteral("CHS");
        break;
    default:
        break;
    }
    return QStringLiteral("ENG");
}

QString LanguageChoice::CodeOfBundleName(const QString& fileName) {
    for (const char* code : {"CHS", "KOR", "ENG"}) {
        // Compares against the name bundleFileName builds for each code, so HUN and IND bundle
        // names give an empty result here.
        if (fileName.compare(LanguageResources::bundleFileName(QLatin1String(code)), Qt::CaseInsensitive) ==
            0)
            return QLatin1String(code);
    }
    return QString();
}

QString LanguageChoice::WindowTitle(const QString& wt, const QString& langCode, const QString& version) {
    // WT comes from the launch link: an escape sequence or a bell has no place in a title bar.
    QString base = wt;
    base.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (base.isEmpty()) {
        // Case-sensitive: a lowercase "eng" or "kor" from CodeForLaunch gets the second name.
        const bool international = langCode == QLatin1String("ENG") || langCode == QLatin1String("IND") ||
                                   langCode == QLatin1String("HUN") || langCode == QLatin1String("CHS");
        base = international ? QStringLiteral("VO VozoRiz") : QStringLiteral("DE dev");
    }
    return QStringLiteral("%1 [Ver:%2]").arg(base, version);
}
