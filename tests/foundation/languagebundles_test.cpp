// Checks the shipped language bundles: every text the program reads is present
// in every language, with the same placeholders, and the Korean bundle is the
// program's own text table.
#include "LanguageResources.h"
#include "PlaceholderText.h"
#include "StringTable.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

const QString kBundleFolder = QStringLiteral(BRIMVAULT_SOURCE_DIR "/resources/lang");
const QStringList kLanguages = {"KOR", "ENG", "CHS", "IND", "HUN"};

StringTable loadBundle(const QString& code) {
    QString error;
    const QString path = kBundleFolder + "/" + LanguageResources::bundleFileName(code);
    std::optional<StringTable> table = StringTable::fromFile(path, &error);
    EXPECT_TRUE(table.has_value()) << error.toStdString();
    return table.value_or(StringTable());
}

// The markers a reader fills: named ones ("<N>", "<M>") may move within a
// translation, so they are compared sorted; "%s" and anything else that looks
// like a format directive is filled by position, so it keeps its order.
std::string placeholders(const QString& text) {
    static const QRegularExpression named(QStringLiteral("<[A-Z]>"));
    static const QRegularExpression positional(QStringLiteral("%."));
    QStringList names;
    for (auto it = named.globalMatch(text); it.hasNext();)
        names << it.next().captured();
    names.sort();
    QStringList positions;
    for (auto it = positional.globalMatch(text); it.hasNext();)
        positions << it.next().captured();
    return (names.join(' ') + " | " + positions.join(' ')).toStdString();
}

TEST(LanguageBundles, EveryLanguageHoldsEveryIdTheProgramReads) {
    for (const QString& code : kLanguages) {
        const StringTable bundle = loadBundle(code);
        for (int id : LanguageResources::requiredIds()) {
            EXPECT_TRUE(bundle.contains(id)) << code.toStdString() << " lacks " << id;
            EXPECT_FALSE(bundle.text(id).isEmpty()) << code.toStdString() << " has an empty " << id;
        }
    }
}

TEST(LanguageBundles, AllLanguagesHaveTheSameIdsAndPlaceholders) {
    const StringTable korean = loadBundle("KOR");
    for (const QString& code : kLanguages) {
        const StringTable bundle = loadBundle(code);
        EXPECT_EQ(bundle.ids(), korean.ids()) << code.toStdString();
        for (int id : korean.ids()) {
            EXPECT_EQ(placeholders(bundle.text(id)), placeholders(korean.text(id)))
                << code.toStdString() << " string " << id << ": " << bundle.text(id).toStdString();
        }
    }
}

TEST(LanguageBundles, KoreanBundleIsTheProgramsOwnTable) {
    const StringTable korean = loadBundle("KOR");
    const StringTable& builtin = LanguageResources::builtin();
    ASSERT_FALSE(builtin.ids().isEmpty());
    for (int id : builtin.ids())
        EXPECT_EQ(korean.text(id), builtin.text(id)) << id;
}

TEST(LanguageBundles, TextsKeepTheirBlanksAndLineBreaks) {
    // Layout blanks and leading line breaks are part of the texts; a
    // translation keeps the same shape where the dialog relies on it.
    for (const QString& code : kLanguages) {
        const StringTable bundle = loadBundle(code);
        EXPECT_TRUE(bundle.text(2320).startsWith(QString(28, u' '))) << code.toStdString();
        EXPECT_TRUE(bundle.text(2321).endsWith(QStringLiteral("    "))) << code.toStdString();
        EXPECT_TRUE(bundle.text(1207).startsWith(QStringLiteral("\r\n"))) << code.toStdString();
    }
}

TEST(LanguageBundles, TextsPutAfterANameReadAsOneSentence) {
    // The recipient summary is the first name followed directly by the suffix
    // of string 2350, so a language that separates words needs the suffix to
    // begin with a blank.
    struct Case {
        const char* code;
        const char* summary;
    };
    const Case cases[] = {
        {"KOR", "Kim외 2명"},         {"ENG", "Kim and 2 others"},    {"CHS", "Kim等 2 人"},
        {"IND", "Kim dan 2 lainnya"}, {"HUN", "Kim és további 2 fő"},
    };
    for (const Case& c : cases) {
        const QString suffix = loadBundle(c.code).text(2350);
        EXPECT_EQ(("Kim" + PlaceholderText::replace(suffix, {{"<N>", "2"}})).toStdString(), c.summary)
            << c.code;
    }
}

} // namespace
