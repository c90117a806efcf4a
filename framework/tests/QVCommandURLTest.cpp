#include "QVCommandURL.h"

#include <gtest/gtest.h>

TEST(QVCommandURL, SplitsCommandSubcommandAndArguments)
{
    auto url = QVCommandURL::commandURLWithString("x-scheme:show-rules", false);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->command(), "show-rules");
    EXPECT_TRUE(url->subcommand().isNull());
    EXPECT_FALSE(url->arguments().has_value());

    url = QVCommandURL::commandURLWithString("x-scheme:open/preferences?tab=general&flag", false);
    EXPECT_EQ(url->command(), "open");
    EXPECT_EQ(url->subcommand(), "preferences");
    EXPECT_EQ(url->arguments(), QVariantMap({{"tab", "general"}, {"flag", ""}}));

    url = QVCommandURL::commandURLWithString("x-scheme://", false);
    EXPECT_EQ(url->command(), "");
    EXPECT_EQ(url->subcommand(), "/");

    url = QVCommandURL::commandURLWithString("x-scheme://a/b/c?", false);
    EXPECT_EQ(url->command(), "a");
    EXPECT_EQ(url->subcommand(), "b/c");
    EXPECT_EQ(url->arguments(), QVariantMap({{"", ""}}));

    EXPECT_FALSE(QVCommandURL::commandURLWithString("no colon here", false));
}

TEST(QVCommandURL, ValuesPlusAndEscapes)
{
    auto kept = QVCommandURL::commandURLWithString("x-scheme://rpc?arg=A+b", false);
    EXPECT_EQ(kept->command(), "rpc");
    EXPECT_EQ(kept->arguments()->value("arg"), "A+b");
    auto converted = QVCommandURL::commandURLWithString("x-scheme://rpc?arg=A+b", true);
    EXPECT_EQ(converted->arguments()->value("arg"), "A b");

    auto escaped = QVCommandURL::commandURLWithString("x:c?n%20x=%C3%A9%2B&bad=%FF%FE&eq=a=b", true);
    EXPECT_EQ(escaped->arguments()->value("n%20x"), QString::fromUtf8("\xC3\xA9+"));
    EXPECT_EQ(escaped->arguments()->value("bad"), "%FF%FE"); // not UTF-8: kept as written
    EXPECT_EQ(escaped->arguments()->value("eq"), "a=b");
}

TEST(QVCommandURL, ArrayArguments)
{
    auto url = QVCommandURL::commandURLWithString("x-scheme:cmd?id[]=1&id[]=2&v=1&v=2&odd]=x", false);
    EXPECT_EQ(url->arguments()->value("id"), QVariantList({"1", "2"}));
    EXPECT_EQ(url->arguments()->value("v"), "2");
    EXPECT_EQ(url->arguments()->value("odd"), QVariantList({"x"}));
}

TEST(QVCommandURL, URLRepresentation)
{
    EXPECT_EQ(QVCommandURL::commandURLWithString("x-scheme://host/path", false)->URLRepresentation(),
              QUrl("x-scheme://host/path"));
    EXPECT_EQ(QVCommandURL::commandURLWithString("x-scheme:show-rules", false)->URLRepresentation(),
              QUrl("x-scheme://show-rules"));
    EXPECT_EQ(QVCommandURL::commandURLWithString("x-scheme:open%2Fprefs", false)->URLRepresentation(),
              QUrl("x-scheme://open/prefs"));
}
