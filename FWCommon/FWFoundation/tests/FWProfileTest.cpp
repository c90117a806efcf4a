#include "FWProfile.h"
#include "RecordingCoder.h"

#include <gtest/gtest.h>

using fwtest::RecordingCoder;

TEST(FWProfile, SanitizedNames)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Home \n   Office  ", "Home Office"},
        {" \t\r\n  ", ""},
        {"Office", "Office"},
        {"a\u00a0\u2028b\tc", "a b c"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWProfile::sanitizedNameForName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    EXPECT_FALSE(FWProfile::sanitizedNameForName(QStringLiteral(" ")).isNull());
    EXPECT_TRUE(FWProfile::sanitizedNameForName(QString()).isNull());
}

TEST(FWProfile, EqualityCopyAndScope)
{
    auto a = NS::make<FWProfile>();
    a->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(3, 1));
    a->setName(QStringLiteral("Travel"));
    a->setCreationDate(NS::Date(10));
    EXPECT_EQ(a->userScope(), 2);
    EXPECT_EQ(a->userID(), std::nullopt);

    auto b = std::static_pointer_cast<FWProfile>(a->copy());
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->isEqualToProfile(b.get()));
    b->setHidden(true);
    EXPECT_FALSE(a->isEqual(b.get()));
    b->setHidden(false);
    b->setName(QString());
    EXPECT_FALSE(a->isEqual(b.get()));
    b->setName(QStringLiteral("Travel"));
    b->setCreationDate(std::nullopt);
    EXPECT_FALSE(a->isEqual(b.get()));
    EXPECT_TRUE(a->description().contains(QLatin1String(" name:Travel creationDate:2001-01-01 00:00:10 +0000")))
        << qPrintable(a->description());
}

TEST(FWProfile, CodesBothWays)
{
    auto profile = NS::make<FWProfile>();
    profile->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(3, 1));
    profile->setName(QStringLiteral("Travel"));
    profile->setCreationDate(NS::Date(10));
    profile->setHidden(true);

    RecordingCoder keyed = fwtest::encodeWith(*profile, true);
    EXPECT_EQ(keyed.layout(), "modelObjectID:@ name:@ creationDate:@ hidden:B");
    EXPECT_TRUE(fwtest::decodeWith<FWProfile>(keyed)->isEqual(profile.get()));
    RecordingCoder seq = fwtest::encodeWith(*profile, false);
    EXPECT_EQ(seq.layout(), "@ @ @ c");
    EXPECT_TRUE(fwtest::decodeWith<FWProfile>(seq)->isEqual(profile.get()));

    keyed.set("creationDate", '@', 10.0);
    EXPECT_EQ(fwtest::decodeWith<FWProfile>(keyed), nullptr);
    RecordingCoder badName = fwtest::encodeWith(*profile, false);
    badName.entries[1].value = QVariantList{};
    EXPECT_EQ(fwtest::decodeWith<FWProfile>(badName), nullptr);
}
