#include "QVHostAndUser.h"

#include "QVLocalization.h"
#include "QVLocalizationPrivate.h"

#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>

namespace {

class Counter : public NS::Object {
public:
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*) override
    {
        EXPECT_TRUE(NS::Thread::isMainThread());
        ++counts[keyPath];
    }
    QHash<QString, int> counts;
};

class Names : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        QVLocalizationResetForTesting();
        NS::Bundle::setUserLanguagesOverride(QStringList{QString::fromLatin1(GetParam())});
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources")));
        QVHost::setResolver({[](const QString& name) { return name == "known.test" ? QStringLiteral("192.0.2.7") : QString(); },
                             [](const QString& address) -> std::optional<QString> {
                                 if (address == "192.0.2.7")
                                     return QStringLiteral("seven.example.test");
                                 return std::nullopt;
                             }});
        QVUser::setUserLookup([](quint32 uid) -> std::optional<QVUser::Names> {
            if (uid % 1000 == 242)
                return QVUser::Names{QStringLiteral("ada"), QStringLiteral("Ada Lovelace")};
            if (uid % 1000 == 243)
                return QVUser::Names{QStringLiteral("blank"), QStringLiteral("")};
            return std::nullopt;
        });
    }
    void TearDown() override
    {
        QVHost::setResolver({});
        QVUser::setUserLookup({});
        NS::Bundle::setMainBundle(nullptr);
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
        QVLocalizationResetForTesting();
    }
    QString text(const char* en, const char* de) const
    {
        return QString::fromUtf8(QByteArray(GetParam()) == "de" ? de : en);
    }
    // Runs the main loop until `done` (safety: 10 s).
    template <class F> bool runUntil(F done)
    {
        QElapsedTimer safety;
        safety.start();
        while (!done() && safety.elapsed() < 10000) {
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::dateWithTimeIntervalSinceNow(0.05));
            std::this_thread::yield();
        }
        return done();
    }
};

} // namespace

TEST_P(Names, HostReverseNamesAreAnnouncedOnce)
{
    auto host = QVHost::hostWithName("known.test");
    EXPECT_EQ(host->address(), "192.0.2.7");
    EXPECT_EQ(host->copy(), host);
    Counter counter;
    host->addObserver(&counter, "reverseDisplayName");
    host->addObserver(&counter, "reverseName");
    EXPECT_EQ(host->reverseNameFetchProgress(), 0);
    EXPECT_EQ(host->reverseDisplayName(), text("Searching…", "Suche …"));
    EXPECT_EQ(host->reverseNameFetchProgress(), 1);
    ASSERT_TRUE(runUntil([&] { return host->reverseNameFetchProgress() == 2; }));
    EXPECT_EQ(host->reverseDisplayName(), "seven.example.test");
    EXPECT_EQ(counter.counts.value("reverseDisplayName"), 1);
    EXPECT_EQ(counter.counts.value("reverseName"), 1);
    host->removeObserver(&counter, "reverseDisplayName");
    host->removeObserver(&counter, "reverseName");

    auto unnamed = QVHost::hostWithAddress("198.51.100.1");
    EXPECT_TRUE(unnamed->name().isNull());
    EXPECT_TRUE(unnamed->reverseName().isNull());
    ASSERT_TRUE(runUntil([&] { return unnamed->reverseNameFetchProgress() == 2; }));
    EXPECT_EQ(unnamed->reverseDisplayName(), text("No Reverse Name", "Kein Reverse-Name"));
}

TEST_P(Names, UsersAreSharedAndNamedOnce)
{
    // The users live for the whole process: each run takes ids of its own.
    static quint32 runs = 0;
    const quint32 base = 10000 + 1000 * runs++;
    auto ada = QVUser::userWithIdentifier(base + 242);
    EXPECT_EQ(QVUser::userWithIdentifier(base + 242), ada);
    EXPECT_EQ(ada->copy(), ada);
    EXPECT_TRUE(ada->isEqual(NS::make<QVUser>(base + 242).get()));
    EXPECT_FALSE(ada->isEqual(NS::make<QVUser>(base + 243).get()));
    EXPECT_EQ(ada->hash(), base + 242u);

    Counter counter;
    for (const char* key : {"shortName", "shortDisplayName", "fullName", "fullDisplayName"})
        ada->addObserver(&counter, key);
    EXPECT_EQ(ada->fullDisplayName(), text("Searching…", "Suche …"));
    ASSERT_TRUE(runUntil([&] { return ada->nameFetchProgress() == 2; }));
    EXPECT_EQ(ada->shortDisplayName(), "ada");
    EXPECT_EQ(ada->fullDisplayName(), "Ada Lovelace");
    for (const char* key : {"shortName", "shortDisplayName", "fullName", "fullDisplayName"}) {
        EXPECT_EQ(counter.counts.value(key), 1) << key;
        ada->removeObserver(&counter, key);
    }

    auto nobody = QVUser::userWithIdentifier(base + 999);
    nobody->shortName();
    ASSERT_TRUE(runUntil([&] { return nobody->nameFetchProgress() == 2; }));
    EXPECT_EQ(nobody->shortDisplayName(), text("unknown", "unbekannt"));
    EXPECT_EQ(nobody->fullDisplayName(), text("Unknown User", "Unbekannter Benutzer"));

    auto blank = QVUser::userWithIdentifier(base + 243);
    blank->fullName();
    ASSERT_TRUE(runUntil([&] { return blank->nameFetchProgress() == 2; }));
    EXPECT_TRUE(blank->fullDisplayName().isEmpty());
    EXPECT_FALSE(blank->fullName().isNull());
}

INSTANTIATE_TEST_SUITE_P(Languages, Names, ::testing::Values("en", "de"));

TEST(SystemNames, TheRunningUserAndLoopback)
{
    QVUser::setUserLookup({});
    auto me = QVUser::userWithIdentifier(quint32(getuid()));
    me->shortName();
    QElapsedTimer safety;
    safety.start();
    while (me->nameFetchProgress() != 2 && safety.elapsed() < 10000)
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::dateWithTimeIntervalSinceNow(0.05));
    ASSERT_EQ(me->nameFetchProgress(), 2);
    EXPECT_FALSE(me->shortName().isEmpty());
    EXPECT_EQ(QVHost::hostWithName("localhost")->address().isEmpty(), false);
}
