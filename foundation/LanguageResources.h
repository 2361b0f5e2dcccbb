#pragma once

#include <QList>
#include <QString>

class StringTable;

// The current language bundle: the user texts of the language chosen at
// start-up, which every part of the program reads through loadString or the
// tables g_uiText and g_uiMessages. Bundles are files named
// "BrimvaultLang_<CODE>.json" (see StringTable) that lie in the program
// folder (PlatformPaths::ProgramDir). Used on the UI thread only.
class LanguageResources {
public:
    // String ids that the download run loads itself.
    enum StringId {
        RunSuccess = 2354,
        RunFailure = 2355,
        RunCancelled = 2356,
        NotEnoughSpace = 2357,
        RunDuplicate = 2362,
    };

    // "BrimvaultLang_<CODE>.json" with the code in upper case (so "kor" names
    // the Korean bundle). Empty when the code is not 1 to 8 ASCII letters or
    // digits: the code comes from the launch link and must not steer the path.
    static QString bundleFileName(const QString& code);

    // Loads the bundle of code from folder (an absolute path, normally the
    // program folder) and makes it the current one. On
    // failure (bad code, missing, unreadable or malformed file) the current
    // bundle stays as it was and *error says why.
    static bool load(const QString& folder, const QString& code, QString* error = nullptr);

    static bool hasCurrent();
    static void unload(); // back to no bundle

    // The text of id in the current bundle; when there is no bundle, or it
    // lacks the id or holds it empty, the program's own text; else empty.
    static QString loadString(int id);

    // Refills every field of g_uiMessages and then of g_uiText from loadString,
    // except g_uiText.FolderPolicyTexts, which nothing reads. A field whose id
    // has no text anywhere keeps what it held.
    static void refillUiTexts();

    // Every id the program reads: the two tables' ids and the run's own ids.
    static QList<int> requiredIds();

    // The program's own texts (Korean).
    static const StringTable& builtin();
};
