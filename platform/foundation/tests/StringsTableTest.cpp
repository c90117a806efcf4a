#include "foundation/PropertyList.h"
#include "foundation/StringsTable.h"

#include "testsupport/QtPrinters.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

namespace {

using Table = NS::StringsTable::Table;

QByteArray utf16(const QString& text, bool littleEndian, bool bom = true)
{
    QStringEncoder encoder(littleEndian ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
    QByteArray bytes = encoder.encode(text);
    if (bom)
        bytes.prepend(littleEndian ? "\xff\xfe" : "\xfe\xff");
    return bytes;
}

Table parseOk(const QByteArray& bytes)
{
    Table table;
    QString error;
    EXPECT_TRUE(NS::StringsTable::parse(bytes, &table, &error)) << error.toStdString();
    return table;
}

TEST(StringsTable, ParsesEntriesCommentsAndEscapes)
{
    const QByteArray text = R"(/* A comment
   over lines, "with" = "quotes"; */
"Rules" = "Regeln";   // trailing comment
"tab\there" = "line\nbreak";
"quote \"x\"" = 'single\'s';
"unicode" = "\U00e9\U20AC\u00df";
"octal" = "\101\60";
"backslash" = "a\\b\q";
bare_key = bare.value-1;
"shorthand";
"Rules" = "Regeln!";
"multi
line" = "";
)";
    Table t = parseOk(text);
    EXPECT_EQ(t.value("Rules"), "Regeln!"); // a later entry replaces an earlier one
    EXPECT_EQ(t.value("tab\there"), "line\nbreak");
    EXPECT_EQ(t.value("quote \"x\""), QString("single's"));
    EXPECT_EQ(t.value("unicode"), QString::fromUtf8("é€ß"));
    EXPECT_EQ(t.value("octal"), "A0");
    EXPECT_EQ(t.value("backslash"), "a\\bq");
    EXPECT_EQ(t.value("bare_key"), "bare.value-1");
    EXPECT_EQ(t.value("shorthand"), "shorthand");
    EXPECT_EQ(t.value("multi\nline"), "");
    EXPECT_TRUE(t.contains("multi\nline"));
    EXPECT_FALSE(t.contains("with"));
    EXPECT_EQ(t.size(), 9);
}

TEST(StringsTable, ReadsEveryEncoding)
{
    const QString text = QString::fromUtf8("\"Grüße\" = \"„%@“ 😀\";\n");
    const QString key = QString::fromUtf8("Grüße"), value = QString::fromUtf8("„%@“ 😀");
    const QByteArray forms[] = {
        text.toUtf8(),
        "\xef\xbb\xbf" + text.toUtf8(),
        utf16(text, true),
        utf16(text, false),
        utf16(text, true, false), // no byte-order mark
    };
    for (const QByteArray& bytes : forms) {
        Table t = parseOk(bytes);
        EXPECT_EQ(t.value(key), value) << bytes.toHex().left(16).toStdString();
    }
    EXPECT_TRUE(parseOk("").isEmpty());
    EXPECT_TRUE(parseOk("  /* nothing */ \n// here\n").isEmpty());
}

TEST(StringsTable, AcceptsPropertyListDictionaries)
{
    QVariantMap map{{"a", QStringLiteral("A")}, {"b", QStringLiteral("B")}};
    for (auto format : {NS::PropertyList::Format::XML, NS::PropertyList::Format::Binary}) {
        Table t = parseOk(NS::PropertyList::write(map, format));
        EXPECT_EQ(t, (Table{{"a", "A"}, {"b", "B"}}));
    }
    Table t;
    QString error;
    QVariantMap notStrings{{"a", 1}};
    EXPECT_FALSE(NS::StringsTable::parse(NS::PropertyList::write(notStrings, NS::PropertyList::Format::XML), &t, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(StringsTable, BrokenFilesAnswerTheLineOfTheFault)
{
    struct Case {
        QByteArray bytes;
        const char* error;
    } cases[] = {
        {"\"a\" = \"b\";\n\"c\" = \"d\"\n\"e\" = \"f\";\n", "line 3: expected ';' after the value of \"c\""},
        {"\"a\" = \"b\";\n\"unterminated = \"x;\n", "line 2: expected '=' or ';' after the key \"unterminated = \""},
        {"\"a\" = \"b\";\n\n\"c\" = \"never closed;\n", "line 3: unterminated string"},
        {"\"a\" = \"b\";\n/* open comment\n\n", "line 2: unterminated comment"},
        {"\"a\" \"b\";", "line 1: expected '=' or ';' after the key \"a\""},
        {"\"a\" = ;", "line 1: unexpected character ';'"},
        {"\"a\" =", "line 1: unexpected end of file"},
        {"\"a\"", "line 1: expected '=' or ';' after the key \"a\""},
        {"= \"b\";", "line 1: unexpected character '='"},
        {"\"a\" = \"\\U\";", "line 1: \\U without hexadecimal digits"},
        {"\"a\" = \"b\";\n\"c\" = \"\xff\xfe\";\n", "line 2: invalid UTF-8 text"},
        {QByteArray("\xff\xfe\x22\x00\x61", 5), "UTF-16 text of odd length"},
        {QByteArray("\xff\xfe") + QByteArray("\x00\xd8\x22\x00", 4), ""}, // a lone surrogate
        {"bplist00garbage", ""},
    };
    for (const Case& c : cases) {
        Table t{{"stale", "entry"}};
        QString error;
        EXPECT_FALSE(NS::StringsTable::parse(c.bytes, &t, &error)) << c.bytes.toStdString();
        if (*c.error)
            EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.bytes.toStdString();
        else
            EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(t, (Table{{"stale", "entry"}})) << "a broken file leaves the output alone";
    }
}

TEST(StringsTable, ReadsFilesAndNamesThemInErrors)
{
    const QString dir = QStringLiteral(FW_TEST_DATA_DIR "/Fixture.app/Contents/Resources");
    Table t;
    QString error;
    ASSERT_TRUE(NS::StringsTable::parseFile(dir + "/de.lproj/Localizable.strings", &t, &error)) << error.toStdString();
    EXPECT_EQ(t.value("Rules"), "Regeln");
    EXPECT_FALSE(NS::StringsTable::parseFile(dir + "/en.lproj/Broken.strings", &t, &error));
    EXPECT_TRUE(error.endsWith("Broken.strings: line 3: expected ';' after the value of \"missing semicolon\""))
        << error.toStdString();
    EXPECT_FALSE(NS::StringsTable::parseFile(dir + "/nowhere.strings", &t, &error));
    EXPECT_TRUE(error.contains("nowhere.strings"));
}

} // namespace
