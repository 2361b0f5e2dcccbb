/*
 * Checks how UrlQuery splits an address into a base and ordered parameters and rebuilds it, then
 * checks the string helpers. FormatString and FormatWString insert arguments literally and throw
 * when the result is empty. The split, path-character, last-backslash and replace-all helpers each
 * get their edge inputs.
 */
#include "FormatHelpers.h"
#include "UrlQuery.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Pairs an address with the exact text ToString must give after SetUrl, so each row of the table
// states one parsing rule.
struct RebuildCase {
    const char* url;
    const char* rebuilt;
};

TEST(UrlQueryTest, ParsesAndRebuildsQueries) {
    // "x?a=1&a=2" keeps the key at its first position with the last value, and "a?b?c=1" makes
    // "a?b" the base with c as the only parameter.
    const RebuildCase cases[] = {
        {"db/view?cmd&count=10&start=1", "db/view?cmd&count=10&start=1"},
        {"x?a=1&a=2", "x?a=2"}, // first place, last value
        {"x?a=", "x?a"},        // an empty value loses its "="
        {"x?=1", "x?1"},        // "=" on an empty token is dropped
        {"x?a=1=2", "x?a=1"},   // further tokens are ignored
        {"a?b?c=1", "a?b?c=1"}, // split at the last "?"
        {"x?&&a=1&", "x?a=1"},  // empty pairs add nothing
    };
    for (const RebuildCase& c : cases) {
        UrlQuery query;
        // Every row holds a "?", so SetUrl answers true; streaming the address lets a failing row
        // name itself.
        EXPECT_TRUE(query.SetUrl(c.url)) << c.url;
        EXPECT_EQ(query.ToString(), c.rebuilt) << c.url;
    }
}

TEST(UrlQueryTest, SetsExistingAndNewParameters) {
    UrlQuery query;
    ASSERT_TRUE(query.SetUrl("db/view?cmd&count=10&start=1"));
    // The base is the text before the "?", and a bare token such as cmd is a parameter with an
    // empty value that rebuilds without "=".
    EXPECT_EQ(query.Base(), "db/view");
    EXPECT_EQ(query.GetParam("cmd"), "");
    query.SetExistingParam("count", "200");
    // SetParam on a present key replaces its value in place, as SetExistingParam does, so the
    // order of the parameters stays.
    query.SetParam("start", "401");
    EXPECT_EQ(query.ToString(), "db/view?cmd&count=200&start=401");

    // SetExistingParam on an absent key adds nothing, so the rebuild below has no "missing", while
    // SetParam appends a new key at the end.
    query.SetExistingParam("missing", "1");
    EXPECT_EQ(query.GetParam("missing"), "");
    query.SetParam("added", "2");
    EXPECT_EQ(query.ToString(), "db/view?cmd&count=200&start=401&added=2");

    query.RemoveParam("count");
    query.SetParam("start", "5");
    EXPECT_EQ(query.ToString(), "db/view?cmd&start=5&added=2");
}

TEST(UrlQueryTest, UrlWithoutQuestionMarkKeepsItsText) {
    UrlQuery query;
    // Without "?" SetUrl answers false yet keeps the whole text as the base, and a later parameter
    // is joined to it with "?".
    EXPECT_FALSE(query.SetUrl("http://host/db/view"));
    query.SetParam("count", "0");
    EXPECT_EQ(query.ToString(), "http://host/db/view?count=0");

    // A reused object forgets the parameters of the earlier URL.
    ASSERT_TRUE(query.SetUrl("a?x=1"));
    EXPECT_FALSE(query.SetUrl("b"));
    // The earlier x=1 is gone, and the "?" is written even with no parameters left.
    EXPECT_EQ(query.ToString(), "b?");
}

TEST(FormatHelpersTest, FormatsArgumentsLiterally) {
    EXPECT_EQ(FormatWString(u"x%sy", u"ab"), u"xaby");
    // Format sequences inside the argument ("%s %d %n") stay as text, and the argument is not read
    // as a format.
    EXPECT_EQ(FormatWString(u"view/%s?count=1", u"100%s %d %n"), u"view/100%s %d %n?count=1");
    EXPECT_EQ(FormatString("%s=%s&", "a", "b"), "a=b&");
    // "%%" becomes one "%", and an unknown "%x" passes through unchanged.
    EXPECT_EQ(FormatString("50%% %x %s", "done"), "50% %x done");
    EXPECT_THROW(FormatWString(u"%s", u""), std::runtime_error);
    try {
        FormatString("%s", "");
        ADD_FAILURE() << "an empty result must throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "error - the length can't be 0 or minus!!");
    }
}

TEST(FormatHelpersTest, SplitsAndReplaces) {
    // A trailing separator yields a trailing empty piece, empty input yields one empty piece, and
    // an empty separator leaves the text whole.
    EXPECT_EQ(SplitWString(u"a|@|b|@|", u"|@|"), (std::vector<std::u16string>{u"a", u"b", u""}));
    EXPECT_EQ(SplitWString(u"", u"|@|"), (std::vector<std::u16string>{u""}));
    EXPECT_EQ(SplitWString(u"a", u"|@|"), (std::vector<std::u16string>{u"a"}));
    EXPECT_EQ(SplitWString(u"a|b", u""), (std::vector<std::u16string>{u"a|b"}));

    // The eight characters between "a" and "b" each become the given space, while the backslash is
    // kept.
    EXPECT_EQ(ReplaceInvalidPathChars(u"a\"*/:<>?|b\\c", u' '), u"a        b\\c");

    using Parts = std::pair<std::u16string, std::u16string>;
    // Only the segment after the next-to-last backslash comes first, and the rest keeps its
    // backslash; with no earlier backslash the first part is empty.
    EXPECT_EQ(SplitPathAtLastBackslash(u"a\\b\\c"), Parts(u"b", u"\\c"));
    EXPECT_EQ(SplitPathAtLastBackslash(u"a\\b"), Parts(u"a", u"\\b"));
    EXPECT_EQ(SplitPathAtLastBackslash(u"abc"), Parts(u"", u"abc"));
    EXPECT_EQ(SplitPathAtLastBackslash(u"\\abc"), Parts(u"", u"\\abc"));

    // The inserted text is not searched again, so "X" to "XX" does not grow without end; an empty
    // or longer pattern changes nothing.
    EXPECT_EQ(ReplaceAllString("aXbXc", "X", "XX"), "aXXbXXc");
    EXPECT_EQ(ReplaceAllString("abc", "", "Z"), "abc");
    EXPECT_EQ(ReplaceAllString("ab", "abc", "Z"), "ab");
}

} // namespace
