#include "QVLineEnumerator.h"
#include "QVStringComponentEnumerator.h"
#include "QVStringExtensions.h"
#include "QVTokenEnumerator.h"
#include "foundation/Range.h"

#include <gtest/gtest.h>

using namespace QVStringExtensions;

namespace {
QStringList lines(const QString& text)
{
    QStringList out;
    for (const QVariant& v : lineEnumerator(text)->allObjects())
        out << v.toString();
    return out;
}
QStringList tokens(const NS::Ref<QVTokenEnumerator>& e)
{
    QStringList out;
    for (const QVariant& v : e->allObjects())
        out << v.toString();
    return out;
}
} // namespace

TEST(QVStringExtensions, SplitKeepsOrDropsEmptyPieces)
{
    const auto comma = QVCharacterSet::characterSetWithCharactersInString(",");
    EXPECT_EQ(componentsSeparatedByCharactersInSet(",a,,b,", comma, false), QStringList({"", "a", "", "b", ""}));
    EXPECT_EQ(componentsSeparatedByCharactersInSet(",a,,b,", comma, true), QStringList({"a", "b"}));
    EXPECT_TRUE(componentsSeparatedByCharactersInSet("", comma, false).isEmpty());
    EXPECT_EQ(componentsSeparatedByCharactersInSet("abc", comma, false), QStringList({"abc"}));
    EXPECT_EQ(stringByDeletingCharactersInSet("a-b--c-", QVCharacterSet::characterSetWithCharactersInString("-")),
              "abc");
}

TEST(QVStringExtensions, LinesEndAtEveryPlatformTerminator)
{
    struct Case {
        QString text;
        QStringList expected;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"one\ntwo\n", {"one", "two"}},
        {"a\rb\r\nc", {"a", "b", "c"}},
        {QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c", {"a", "b", "c"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\r\n\r\n", {"", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines(c.text), c.expected) << c.text.toStdString();
        EXPECT_EQ(numberOfLines(c.text), c.expected.size());
    }
    EXPECT_FALSE(lineEnumerator("\n")->nextObject().toString().isNull());
    auto e = lineEnumerator("x");
    EXPECT_TRUE(e->nextObject().isValid());
    EXPECT_FALSE(e->nextObject().isValid());
    EXPECT_FALSE(e->nextObject().isValid());
}

TEST(QVStringExtensions, TokensWithQuotes)
{
    EXPECT_EQ(tokens(tokenEnumerator("copy \"my file\"")), QStringList({"copy", "my file"}));
    EXPECT_EQ(tokens(tokenEnumerator("a \"open rest")), QStringList({"a", "\"open rest"}));
    EXPECT_EQ(tokens(tokenEnumerator("ab\"cd")), QStringList({"ab", "cd"}));
    EXPECT_EQ(tokens(tokenEnumerator("\"x\"y z")), QStringList({"x", "y", "z"}));
    EXPECT_EQ(tokens(tokenEnumerator("a \"\" b")), QStringList({"a", "", "b"}));
    EXPECT_EQ(tokens(tokenEnumerator("  one\ttwo\nthree  ")), QStringList({"one", "two", "three"}));

    const auto ws = QVCharacterSet::whitespaceAndNewlineCharacterSet();
    // Without unquoting, quotes stay except when the quoted text stands alone.
    EXPECT_EQ(tokens(tokenEnumeratorWithSeparatorCharacters("\"a b\" c", ws, 0)), QStringList({"a b", "c"}));
    EXPECT_EQ(tokens(tokenEnumeratorWithSeparatorCharacters("\"a b\"x c", ws, 0)), QStringList({"\"a b\"x", "c"}));
    EXPECT_EQ(tokens(tokenEnumeratorWithSeparatorCharacters("k=\"a b\" c", ws, 0)), QStringList({"k=\"a b\"", "c"}));
    EXPECT_EQ(tokens(tokenEnumeratorWithSeparatorCharacters("k=\"a b", ws, 0)), QStringList({"k=\"a b"}));
}

TEST(QVStringExtensions, ComponentRanges)
{
    auto e = QVStringComponentEnumerator::withComponentCharacters("12 ab 345", QVCharacterSet::decimalDigitCharacterSet());
    EXPECT_EQ(e->nextRange(), NS::makeRange(0, 2));
    EXPECT_EQ(e->nextRange(), NS::makeRange(6, 3));
    EXPECT_EQ(e->nextRange(), NS::makeRange(quint64(NS::NotFound), 0));
    EXPECT_FALSE(e->nextObject().isValid());
}

TEST(QVStringExtensions, SearchesAndTests)
{
    EXPECT_EQ(numberOfOccurrencesOfString("aaaa", "aa"), 2);
    EXPECT_EQ(numberOfOccurrencesOfString("aAa", "a", QVCaseInsensitiveSearch), 3);
    EXPECT_EQ(numberOfOccurrencesOfString("abc", ""), 0);
    EXPECT_TRUE(containsString("abc", ""));
    EXPECT_TRUE(containsString("abc", QString()));
    EXPECT_FALSE(containsString("abc", "x"));

    // Backwards: the substring ends at the index.
    EXPECT_TRUE(hasSubstring("abcdef", "bc", 3, QVBackwardsSearch));
    EXPECT_FALSE(hasSubstring("abcdef", "bc", 3));
    EXPECT_TRUE(hasSubstring("abcdef", "de", 3));
    EXPECT_TRUE(hasSubstring("abcdef", "DE", 3, QVCaseInsensitiveSearch));
    EXPECT_FALSE(hasSubstring("abcdef", "ab", 1, QVBackwardsSearch));
    EXPECT_FALSE(hasSubstring("abcdef", "ef", 5));
    EXPECT_FALSE(hasSubstring("abcdef", "a", NS::NotFound));
    EXPECT_TRUE(hasSuffix("Name.TXT", ".txt", QVCaseInsensitiveSearch));
    EXPECT_FALSE(hasSuffix("t", ".txt", 0));

    EXPECT_FALSE(containsVisibleCharacters(QString("  \t\n") + QChar(0xFFFC)));
    EXPECT_TRUE(containsVisibleCharacters(" x "));
    EXPECT_FALSE(containsVisibleCharacters(""));
}

TEST(QVStringExtensions, IANANames)
{
    QVStringEncoding enc = QVASCIIStringEncoding;
    EXPECT_FALSE(getEncodingForIANACharSetName(&enc, "x-unknown"));
    EXPECT_EQ(enc, QVUTF8StringEncoding);
    EXPECT_TRUE(getEncodingForIANACharSetName(&enc, "ISO-8859-1"));
    EXPECT_EQ(enc, QVISOLatin1StringEncoding);
    EXPECT_EQ(IANACharSetNameForEncoding(QVUTF8StringEncoding), "utf-8");
    EXPECT_TRUE(IANACharSetNameForEncoding(QVSymbolStringEncoding).isNull());
}
