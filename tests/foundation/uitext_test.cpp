// User text tables: the program's own texts, the refill from a language bundle
// with its fallbacks, bundle parsing, and literal placeholder filling.
#include "LanguageResources.h"
#include "PlaceholderText.h"
#include "StringTable.h"
#include "UiMessageTable.h"
#include "UiTextTable.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// This is the folder of bundles shipped in the source tree, fixed at compile time through
// BRIMVAULT_SOURCE_DIR.
const QString kBundleFolder = QStringLiteral(BRIMVAULT_SOURCE_DIR "/resources/lang");

// Converts to std::string so that failure messages print the text.
std::string str(const QString& text) {
    return text.toStdString();
}

// Runs before any test of this file touches the tables, so it sees them as
// static construction left them.
TEST(UiTextTables, AreEmptyFromStaticConstructionUntilRefilled) {
    // This relies on gtest running tests in the order they appear in the file, an order a shuffled
    // run does not keep.
    EXPECT_FALSE(LanguageResources::hasCurrent());
    EXPECT_TRUE(g_uiText.SelectionStatus.isEmpty());
    EXPECT_TRUE(g_uiText.ColumnTitle.isEmpty());
    EXPECT_TRUE(g_uiMessages.MsgStopDownload.isEmpty());
    EXPECT_TRUE(g_uiMessages.MsgDuplicateNote.isEmpty());
}

class UiTextTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    // Called before and after every test, so each test starts with no bundle loaded and empty
    // tables, and leaves the same state for the next one.
    static void reset() {
        LanguageResources::unload();
        g_uiText = UiTextTable();
        g_uiMessages = UiMessageTable();
    }

    // A bundle file "BrimvaultLang_<code>.json" with the given content in a
    // temporary folder.
    QString writeBundle(const QString& code, const QByteArray& json) {
        // Returns the folder rather than the file, since load takes a folder and a code.
        QFile file(QDir(m_dir.path()).filePath("BrimvaultLang_" + code + ".json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(json), json.size());
        return m_dir.path();
    }

    QTemporaryDir m_dir;
};

TEST_F(UiTextTest, WithoutBundleTheProgramsOwnKoreanTextsAreUsed) {
    // With no bundle loaded, the refill writes the program's own Korean texts.
    LanguageResources::refillUiTexts();
    EXPECT_EQ(str(g_uiText.SelectionStatus), "총 <N>건중 <M>건 선택");
    EXPECT_EQ(str(g_uiText.MenuFolderTexts[8]), "기본폴더 초기화");
    EXPECT_EQ(str(g_uiText.OthersSuffix), "외 <N>명");
    EXPECT_EQ(str(g_uiMessages.MsgStopDownload), "다운로드를 중지하시겠습니까?\n");
    EXPECT_EQ(str(g_uiMessages.MsgDuplicateNote),
              "※ 중복메일 취소는 이미 메일을 다운 받아 취소 된 항목입니다.");
}

TEST_F(UiTextTest, BlanksAndLineBreaksArePartOfTheTexts) {
    LanguageResources::refillUiTexts();
    // The padding is kept exactly: 28 blanks, one character, 9 blanks, then one character.
    EXPECT_EQ(g_uiText.ColumnTitle,
              QString(28, u' ') + QStringLiteral("제") + QString(9, u' ') + QStringLiteral("목"));
    EXPECT_EQ(str(g_uiText.ColumnState), "진행상태    ");
    EXPECT_TRUE(g_uiMessages.MsgPathTooLong.startsWith(QStringLiteral("\r\n시스템")));
    // A single blank is a complete text and is not trimmed away.
    EXPECT_EQ(str(g_uiMessages.MsgInvalidTitlePrefix), " ");
}

TEST_F(UiTextTest, RefillTakesTheTextsOfTheLoadedLanguage) {
    QString error;
    // The error text is printed if loading the shipped bundle fails.
    ASSERT_TRUE(LanguageResources::load(kBundleFolder, "ENG", &error)) << str(error);
    LanguageResources::refillUiTexts();
    EXPECT_EQ(str(g_uiText.DownloadLabel), "Download");
    EXPECT_EQ(str(g_uiText.MenuFolderTexts[0]), "Rename folder");
    EXPECT_EQ(str(g_uiMessages.MsgUpdateCaption), "Update check");
    EXPECT_EQ(str(LanguageResources::loadString(LanguageResources::RunSuccess)), "Success");
}

TEST_F(UiTextTest, LanguageCodeIsCaseInsensitive) {
    // The lower-case code still finds the bundle, since bundleFileName upper-cases the code into
    // the file name.
    ASSERT_TRUE(LanguageResources::load(kBundleFolder, "hun"));
    EXPECT_EQ(str(LanguageResources::loadString(2301)), "Letöltés");
}

TEST_F(UiTextTest, MissingOrEmptyBundleTextFallsBackToTheProgramsOwnText) {
    // The bundle holds one usable text and one empty one, and nothing else.
    const QString folder = writeBundle("XX", R"({"2301": "Get", "2302": ""})");
    ASSERT_TRUE(LanguageResources::load(folder, "XX"));
    LanguageResources::refillUiTexts();
    // Only the text the bundle provides replaces the program's own; texts that are empty or
    // missing in the bundle keep the Korean.
    EXPECT_EQ(str(g_uiText.DownloadLabel), "Get");
    EXPECT_EQ(str(g_uiText.CloseLabel), "닫기");
    EXPECT_EQ(str(g_uiMessages.MsgDuplicateNote),
              "※ 중복메일 취소는 이미 메일을 다운 받아 취소 된 항목입니다.");
}

TEST_F(UiTextTest, FolderPolicyTextsAreOwnTextsThatNoRefillWrites) {
    ASSERT_TRUE(LanguageResources::load(kBundleFolder, "ENG"));
    LanguageResources::refillUiTexts();
    // Even with a full bundle loaded, the refill leaves these texts empty.
    for (const QString& text : g_uiText.FolderPolicyTexts)
        EXPECT_TRUE(text.isEmpty()) << str(text);

    LanguageResources::unload();
    // With no bundle loaded, loadString returns the program's own texts for these ids.
    EXPECT_EQ(str(LanguageResources::loadString(2311)), "기본 폴더 위치 변경");
    EXPECT_EQ(str(LanguageResources::loadString(2315)), "기존 폴더는 지우고 새로운 기본 폴더에 내용 복사");
    EXPECT_EQ(str(LanguageResources::loadString(2317)), "취소");
}

TEST_F(UiTextTest, RunLabelsHaveNoBuiltinTextSoTheRunUsesItsOwnFallback) {
    // Neither this run label nor id 99 has a built-in text, so both come back empty.
    EXPECT_TRUE(LanguageResources::loadString(LanguageResources::RunDuplicate).isEmpty());
    EXPECT_TRUE(LanguageResources::loadString(99).isEmpty());
}

TEST_F(UiTextTest, FailedLoadKeepsTheCurrentBundle) {
    ASSERT_TRUE(LanguageResources::load(kBundleFolder, "ENG"));
    writeBundle("BAD", R"({"2301": )");
    writeBundle("NUM", R"({"2301": 5})");
    writeBundle("KEY", R"({"x2301": "a"})");
    writeBundle("BIG", R"({"70000": "a"})");
    writeBundle("ARR", R"(["a"])");
    writeBundle("HUGE", QByteArray(StringTable::kMaxFileSize + 1, ' '));

    // The refused bundles are malformed JSON, a number value, a non-numeric key, an id above
    // 65535, an array, and a file one byte over the size limit. The refused codes are one with no
    // file, an empty code, codes with path separators or dots, and one that is too long.
    const QStringList refused = {"BAD",  "NUM", "KEY",    "BIG",  "ARR",      "HUGE",
                                 "NONE", "",    "../ENG", "EN/G", "ENG.json", "TOOLONGCODE"};
    for (const QString& code : refused) {
        QString error;
        EXPECT_FALSE(LanguageResources::load(m_dir.path(), code, &error)) << str(code);
        EXPECT_FALSE(error.isEmpty()) << str(code);
    }
    // After all those failures, the ENG bundle is still the current one and still serves its
    // texts.
    EXPECT_TRUE(LanguageResources::hasCurrent());
    EXPECT_EQ(str(LanguageResources::loadString(2301)), "Download");
}

TEST_F(UiTextTest, BundleFileNameRefusesCodesThatCouldSteerThePath) {
    EXPECT_EQ(str(LanguageResources::bundleFileName("kor")), "BrimvaultLang_KOR.json");
    // The refused codes are an empty one, dots, either slash, a blank, a non-ASCII letter, and one
    // of nine characters.
    for (const QString& code : QStringList{"", "..", "K/R", "K\\R", "KO R", "K\u00d6R", "ABCDEFGHI"})
        EXPECT_TRUE(LanguageResources::bundleFileName(code).isEmpty()) << str(code);
}

TEST(PlaceholderText, ReplacesMarkersLiterallyInOnePass) {
    struct Case {
        const char* text;
        const char* n;
        const char* m;
        const char* expected;
    };
    // Each marker is replaced wherever it appears. A value that looks like a marker is left as it
    // is, percent signs mean nothing, and an incomplete marker stays.
    const Case cases[] = {
        {"총 <N>건중 <M>건 선택", "12", "3", "총 12건중 3건 선택"},
        {"<M> of <N> selected", "5", "0", "0 of 5 selected"},
        {"<N><N>", "1", "2", "11"},
        {"<N> and <M>", "<M>", "x", "<M> and x"},          // a value is never replaced again
        {"100% %d %s %n <N>", "7", "", "100% %d %s %n 7"}, // not a printf format
        {"no markers", "1", "2", "no markers"},
        {"", "1", "2", ""},
        {"<N", "1", "2", "<N"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(PlaceholderText::replace(QString::fromUtf8(c.text), {{"<N>", c.n}, {"<M>", c.m}})),
                  c.expected)
            << c.text;
    }
}

TEST(PlaceholderText, FillsPercentSInOrder) {
    const QString prompt = QStringLiteral("now:%s\nnew:%s\nat:%s");
    // Values fill the markers in order and are not searched again, so the %s inside the third
    // value stays.
    EXPECT_EQ(str(PlaceholderText::fillInOrder(prompt, "%s", {"1.0", "2.0", "http://h/u?a=%s%d"})),
              "now:1.0\nnew:2.0\nat:http://h/u?a=%s%d");
    // Markers left without a value are removed.
    EXPECT_EQ(str(PlaceholderText::fillInOrder(prompt, "%s", {"1.0"})), "now:1.0\nnew:\nat:");
    // A fourth marker with only three values vanishes, leaving "abc".
    EXPECT_EQ(str(PlaceholderText::fillInOrder("%s%s%s%s", "%s", {"a", "b", "c"})), "abc");
    EXPECT_EQ(str(PlaceholderText::fillInOrder("50% done", "%s", {"a"})), "50% done");
}

TEST(StringTable, ParsesIdsAndTexts) {
    QString error;
    const auto table = StringTable::fromJson(R"({"0": "", "65535": "last", "2300": "a\r\nb"})", &error);
    ASSERT_TRUE(table) << str(error);
    // ids() returns the ids in ascending order, and both 0 and 65535 are accepted.
    EXPECT_EQ(table->ids(), (QList<int>{0, 2300, 65535}));
    EXPECT_EQ(str(table->text(2300)), "a\r\nb");
    EXPECT_TRUE(table->contains(0));
    EXPECT_FALSE(table->contains(1));
    // An absent id gives an empty text, just as id 0, which is present with an empty text, does.
    EXPECT_TRUE(table->text(1).isEmpty());
}

TEST(StringTable, RefusesWhatIsNotABundle) {
    // The refused inputs are empty or truncated input, non-object roots, a negative id, a key with
    // a blank, ids above 65535, null or array values, and an empty key.
    for (const char* json :
         {"", "{", "[]", "\"text\"", R"({"-1": "a"})", R"({" 12": "a"})", R"({"65536": "a"})",
          R"({"123456": "a"})", R"({"12": null})", R"({"12": ["a"]})", R"({"": "a"})"}) {
        QString error;
        EXPECT_FALSE(StringTable::fromJson(json, &error)) << json;
        EXPECT_FALSE(error.isEmpty()) << json;
    }
}

} // namespace
