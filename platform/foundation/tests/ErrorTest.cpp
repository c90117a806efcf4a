#include "foundation/Archiver.h"
#include "foundation/Error.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/PropertyList.h"
#include "foundation/Unarchiver.h"

#include <gtest/gtest.h>

#include <atomic>

// An error that counts its live instances, so a test can tell whether decoded errors were freed.
class CountedError : public NS::Error {
    NS_OBJECT(CountedError, NS::Error)
public:
    CountedError() { ++live; }
    CountedError(QString domain, qint64 code, QVariantMap userInfo) : NS::Error(std::move(domain), code, std::move(userInfo))
    {
        ++live;
    }
    ~CountedError() override { --live; }
    static inline std::atomic<int> live{0};
};
NS_DEFINE_CLASS(CountedError, 0)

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

TEST(Error, UserInfoThatLeadsBackToTheErrorIsRefusedAndFreed)
{
    // An error whose user info holds a marker string and an underlying error whose user info holds it too.
    auto inner = NS::make<CountedError>(QStringLiteral("U"), 9, QVariantMap{{QStringLiteral("k"), QStringLiteral("marker")}});
    auto outer = NS::make<CountedError>(QStringLiteral("O"), 1,
                                        QVariantMap{{QStringLiteral("k"), QStringLiteral("marker")},
                                                    {NS::UnderlyingErrorKey, NS::wrap(inner)}});
    QString why;
    const QByteArray plain = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(outer), &why);
    ASSERT_FALSE(plain.isEmpty()) << why.toStdString();
    inner.reset();
    outer.reset();
    ASSERT_EQ(CountedError::live.load(), 0);
    const QList<const NS::ClassInfo*> classes{&NS::Error::classInfo()};
    ASSERT_TRUE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(classes, plain, &why).isValid()) << why.toStdString();
    EXPECT_EQ(CountedError::live.load(), 0);

    // Every reference to the marker is pointed at the outer error (the root), then at the inner one: the first
    // makes both user infos lead back to the outer error, the second makes the inner error hold itself.
    const QVariantMap archive = NS::PropertyList::read(plain).toMap();
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    const qsizetype marker = objects.indexOf(QVariant(QStringLiteral("marker")));
    ASSERT_GT(marker, 0);
    const quint64 root = archive.value("$top").toMap().value("root").value<NS::PropertyListUID>().value;
    quint64 innerIndex = 0;
    for (qsizetype i = 0; i < objects.size(); ++i)
        if (objects[i].toMap().value(QStringLiteral("NSCode")) == QVariant(qint64(9)))
            innerIndex = quint64(i);
    ASSERT_GT(innerIndex, 0u);
    for (quint64 target : {root, innerIndex}) {
        QVariantList changed = objects;
        for (QVariant& entry : changed) {
            QVariantMap dict = entry.toMap();
            QVariantList refs = dict.value(QStringLiteral("NS.objects")).toList();
            for (QVariant& ref : refs)
                if (ref.value<NS::PropertyListUID>().value == quint64(marker))
                    ref = QVariant::fromValue(NS::PropertyListUID{target});
            if (!refs.isEmpty())
                dict[QStringLiteral("NS.objects")] = refs;
            entry = dict.isEmpty() ? entry : QVariant(dict);
        }
        QVariantMap cyclic = archive;
        cyclic[QStringLiteral("$objects")] = changed;
        const QByteArray data = NS::PropertyList::write(cyclic, NS::PropertyList::Format::Binary);
        ASSERT_FALSE(data.isEmpty());
        for (int i = 0; i < 50; ++i)
            EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(classes, data, &why).isValid()) << target;
        EXPECT_EQ(CountedError::live.load(), 0) << target;
    }
}
