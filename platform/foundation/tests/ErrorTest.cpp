#include "foundation/Archiver.h"
#include "foundation/Error.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/PropertyList.h"
#include "foundation/Unarchiver.h"

#include <gtest/gtest.h>

namespace {

TEST(Error, TextsComeFromTheUserInfo)
{
    auto bare = NS::Error::errorWithDomain(NS::POSIXErrorDomain, 2);
    EXPECT_EQ(bare->localizedDescription(), "The operation couldn’t be completed. (NSPOSIXErrorDomain error 2.)");
    EXPECT_TRUE(bare->localizedFailureReason().isNull());
    EXPECT_TRUE(bare->localizedRecoverySuggestion().isNull());
    EXPECT_EQ(bare->localizedRecoveryOptions(), std::nullopt);
    EXPECT_EQ(bare->description(), "Error Domain=NSPOSIXErrorDomain Code=2 \"The operation couldn’t be completed. "
                                   "(NSPOSIXErrorDomain error 2.)\" UserInfo=(null)");

    auto full = NS::Error::errorWithDomain(NS::CocoaErrorDomain, 4,
                                           {{NS::LocalizedDescriptionKey, "No such file."},
                                            {NS::LocalizedFailureReasonErrorKey, "It is gone."},
                                            {NS::LocalizedRecoverySuggestionErrorKey, "Look elsewhere."},
                                            {NS::LocalizedRecoveryOptionsErrorKey, QVariantList{"OK", 3, "Retry"}},
                                            {NS::FilePathErrorKey, "/tmp/x"}});
    EXPECT_EQ(full->localizedDescription(), "No such file.");
    EXPECT_EQ(full->localizedFailureReason(), "It is gone.");
    EXPECT_EQ(full->localizedRecoverySuggestion(), "Look elsewhere.");
    EXPECT_EQ(full->localizedRecoveryOptions(), (QStringList{"OK", "Retry"})); // entries that are no texts are left out
    EXPECT_TRUE(full->description().startsWith("Error Domain=NSCocoaErrorDomain Code=4 \"No such file.\" UserInfo={\n"));
    EXPECT_TRUE(full->description().contains("NSFilePath = \"/tmp/x\";"));

    // A user-info entry of the wrong type gives no text.
    auto odd = NS::Error::errorWithDomain("D", 1, {{NS::LocalizedDescriptionKey, 5}, {NS::LocalizedFailureReasonErrorKey, 6}});
    EXPECT_EQ(odd->localizedDescription(), "The operation couldn’t be completed. (D error 1.)");
    EXPECT_TRUE(odd->localizedFailureReason().isNull());
}

TEST(Error, EqualityHashAndCopy)
{
    auto a = NS::Error::errorWithDomain("D", 1, {{"k", 1}});
    EXPECT_TRUE(a->isEqual(NS::Error::errorWithDomain("D", 1, {{"k", 1.0}}).get()));
    EXPECT_EQ(a->hash(), NS::Error::errorWithDomain("D", 1, {{"k", 1}})->hash());
    EXPECT_FALSE(a->isEqual(NS::Error::errorWithDomain("D", 2, {{"k", 1}}).get()));
    EXPECT_FALSE(a->isEqual(NS::Error::errorWithDomain("E", 1, {{"k", 1}}).get()));
    EXPECT_FALSE(a->isEqual(NS::Error::errorWithDomain("D", 1).get()));
    EXPECT_EQ(a->copy().get(), a.get());
    EXPECT_EQ(NS::Error::classInfo().name, "NSError");
}

TEST(Error, ArchivesRoundTripUnderThePlatformClassName)
{
    auto error = NS::Error::errorWithDomain(NS::CocoaErrorDomain, 256,
                                            {{NS::URLErrorKey, "file:///x"},
                                             {NS::UnderlyingErrorKey, NS::wrap(NS::Error::errorWithDomain("U", 9))}});
    QString why;
    const QByteArray keyed = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(error), &why);
    ASSERT_FALSE(keyed.isEmpty()) << why.toStdString();
    const QVariantMap archive = NS::PropertyList::read(keyed).toMap();
    const quint64 root = archive.value("$top").toMap().value("root").value<NS::PropertyListUID>().value;
    const QVariantMap entry = archive.value("$objects").toList().value(qsizetype(root)).toMap();
    EXPECT_EQ(entry.value("NSCode"), QVariant(qint64(256)));
    EXPECT_TRUE(entry.contains("NSDomain"));
    EXPECT_TRUE(entry.contains("NSUserInfo"));
    auto back = NS::KeyedUnarchiver::unarchivedObjectOfClass<NS::Error>(keyed, &why);
    ASSERT_TRUE(back) << why.toStdString();
    EXPECT_TRUE(back->isEqual(error.get()));

    const QByteArray sequential = NS::Archiver::archivedDataWithRootObject(NS::wrap(error), &why);
    auto viaLink = NS::unwrap<NS::Error>(NS::Unarchiver::unarchiveObjectWithData(sequential, &why));
    ASSERT_TRUE(viaLink) << why.toStdString();
    EXPECT_TRUE(viaLink->isEqual(error.get()));
}

// A coder that hands out prepared keyed values.
class Values : public NS::Coder {
public:
    QVariantMap values;
    bool allowsKeyedCoding() const override { return true; }
    QVariant decodeObject(const QString& key) override { return values.value(key); }
    qint64 decodeInt64(const QString& key) override { return values.value(key).toLongLong(); }
};

TEST(Error, DecodingRefusesWrongTypesAndAMissingDomain)
{
    const struct {
        const char* what;
        QVariantMap values;
    } cases[] = {
        {"no domain", {{"NSCode", 1}}},
        {"empty domain", {{"NSDomain", ""}, {"NSCode", 1}}},
        {"domain not a string", {{"NSDomain", 5}, {"NSCode", 1}}},
        {"user info not a dictionary", {{"NSDomain", "D"}, {"NSUserInfo", QVariantList{}}}},
    };
    for (const auto& c : cases) {
        Values coder;
        coder.values = c.values;
        NS::Error error;
        EXPECT_THROW(error.initWithCoder(coder), NS::Exception) << c.what;
    }
    Values good;
    good.values = {{"NSDomain", "D"}, {"NSCode", 3}};
    NS::Error error;
    ASSERT_TRUE(error.initWithCoder(good));
    EXPECT_EQ(error.code(), 3);
    EXPECT_TRUE(error.userInfo().isEmpty());
}

} // namespace
