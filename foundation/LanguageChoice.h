#pragma once

#include <QLocale>
#include <QString>

// Which language bundle the program uses (from the launch value LANG, the
// settings file or the desktop's language), and the window title that follows
// from it.
class LanguageChoice {
public:
    // The code for a launch value LANG: KOR, CHS, HUN or IND (any letter case)
    // as it was given, anything else ENG.
    static QString CodeForLaunch(const QString& lang);
    // The code of the desktop's language: Hungarian HUN, Korean KOR, Indonesian
    // IND, Chinese as written in China CHS, any other ENG.
    static QString CodeForLocale(const QLocale& locale);
    // The code when fileName (the "Resource" entry of the "Settings" section of
    // the settings file) names the CHS, KOR or ENG bundle (any letter case);
    // else empty.
    static QString CodeOfBundleName(const QString& fileName);
    // The title: WT without its control characters, or when that is empty the product name of the language
    // (exactly ENG, IND, HUN or CHS: the international name, else the Korean
    // one), followed by " [Ver:" version "]".
    static QString WindowTitle(const QString& wt, const QString& langCode, const QString& version);
};
