#include "FWScoutRequest.h"
#include "ScriptedScoutTransport.h"

#include "FWMD5.h"
#include "FWProgramSettings.h"
#include "SystemFilesFixture.h"

#include "foundation/Exception.h"

#include "AgentTestSupport.h"

#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QByteArray ScoutSalt("0123456789abcdef");

QByteArray md5Hex(const QByteArray& data)
{
    FWMD5Context c;
    FWMD5Init(&c);
    FWMD5Update(&c, data.constData(), size_t(data.size()));
    uint8_t d[16];
    FWMD5Final(d, &c);
    return QByteArray(reinterpret_cast<const char*>(d), 16).toHex();
}

QByteArray plist(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

QByteArray scoutSignedAnswer(const QByteArray& xml) { return md5Hex(ScoutSalt + xml) + xml; }

const QByteArray GoodBody = "<key>result</key><string>OK</string><key>description</key><string>Mail server</string>"
                            "<key>rules</key><string>allow 993</string><key>isDirectionSpecific</key><true/>"
                            "<key>isProcessSpecific</key><integer>0</integer><key>isServerSpecific</key><integer>1</integer>"
                            "<key>isPortSpecific</key><false/>";

using ScriptedTransport = ScriptedScoutTransport;

class ScoutRecorder : public FWScoutRequestDelegateProtocol {
public:
    int calls = 0;
    void FWScoutRequestIsReady(FWScoutRequest*) override { ++calls; }
};

class Scout : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(700000000.0);
        FWSetScoutServiceForTesting(QStringLiteral("scout.example.test"), ScoutSalt);
        transport = std::make_shared<ScriptedTransport>();
        FWScoutTransport::setShared(transport);
        FWScoutRequest::clearCacheForTesting();
    }
    void TearDown() override
    {
        FWScoutTransport::setShared(nullptr);
        FWSetScoutServiceForTesting(QString(), QByteArray());
        FWScoutRequest::clearCacheForTesting();
        NS::Clock::useRealTime();
    }
    NS::Ref<FWScoutRequest> query()
    {
        auto r = FWScoutRequest::requestWithType(FWScoutRequestTypeQuery, QStringLiteral("/usr/bin/mail"), QString(),
                                                 QStringLiteral("imap.example.test"), 993, false);
        r->setDelegate(&recorder);
        return r;
    }
    void answer(size_t index, const QByteArray& bytes, bool ok = true)
    {
        auto& h = transport->transfers.at(index).handlers;
        h.response();
        h.data(bytes);
        if (ok)
            h.finished();
        else
            h.failed();
    }
    std::shared_ptr<ScriptedTransport> transport;
    ScoutRecorder recorder;
};

TEST(ScoutURL, EmptyItemsAreNeitherSentNorSigned)
{
    FWSetScoutServiceForTesting(QStringLiteral("scout.example.test"), ScoutSalt);
    FWScoutRequestItems items;
    items.languageCode = QStringLiteral("de");
    items.executablePath = QStringLiteral("/usr/bin/a b");
    items.port = 443;
    items.hoursSince1970 = 480000;
    const QString url = FWScoutRequestURL(FWScoutRequestTypeQuery, items);
    EXPECT_EQ(url, QStringLiteral("https://scout.example.test/xml.php?l=de&i=0&e=%2Fusr%2Fbin%2Fa%20b&p=443&t=480000&sig=")
                       + QString::fromLatin1(md5Hex(ScoutSalt + "de0/usr/bin/a b443480000").left(16)));
    EXPECT_TRUE(FWScoutRequestURL(FWScoutRequestTypeFeedback, items).startsWith(QStringLiteral("https://scout.example.test/feedback.php?l=de&")));
    EXPECT_TRUE(FWScoutRequestURL(3, items).isEmpty());
    FWSetScoutServiceForTesting(QString(), QByteArray());
}

TEST(ScoutURL, OperatingSystemVersion)
{
    EXPECT_EQ(FWScoutOperatingSystemVersion(QStringLiteral("14.5.0")), QStringLiteral("10.10.5"));
    EXPECT_EQ(FWScoutOperatingSystemVersion(QStringLiteral("16.7")), QStringLiteral("10.12.7"));
    EXPECT_EQ(FWScoutOperatingSystemVersion(QStringLiteral("17")), QStringLiteral("k17"));
    EXPECT_EQ(FWScoutOperatingSystemVersion(std::nullopt, 2), QStringLiteral("e2"));
}

TEST(ScoutAnswer, VerificationByCase)
{
    FWSetScoutServiceForTesting(QStringLiteral("scout.example.test"), ScoutSalt);
    const QByteArray good = scoutSignedAnswer(plist(GoodBody));
    QByteArray upper = good;
    for (int i = 0; i < 32; ++i)
        upper[i] = char(toupper(upper[i]));
    QByteArray tampered = good;
    tampered[tampered.size() - 3] = 'X';
    const QByteArray shortXml = md5Hex(ScoutSalt + "<?xml a") + "<?xml ab";
    struct Case {
        const char* name;
        QByteArray data;
        qint32 error;
    };
    const std::vector<Case> table = {
        {"good", good, FWScoutNoError},
        {"too short", good.left(39), FWScoutServerError},
        {"exactly 40 bytes, unparsable", md5Hex(ScoutSalt + "<?xml ab") + "<?xml ab", FWScoutServerError},
        {"40 bytes, wrong digest", shortXml, FWScoutSignatureError},
        {"no hex", QByteArray(32, 'z') + plist(GoodBody), FWScoutServerError},
        {"no xml", md5Hex(ScoutSalt + "hello world") + "hello world", FWScoutServerError},
        {"uppercase signature", upper, FWScoutSignatureError},
        {"tampered", tampered, FWScoutSignatureError},
        {"invalid", scoutSignedAnswer(plist("<key>result</key><string>INVALID</string>")), FWScoutRemoteSignatureError},
        {"not found", scoutSignedAnswer(plist("<key>result</key><string>NOTFOUND</string>")), FWScoutNotFoundError},
        {"unknown result", scoutSignedAnswer(plist("<key>result</key><string>MAYBE</string>")), FWScoutServerError},
        {"result not a string", scoutSignedAnswer(plist("<key>result</key><integer>1</integer>")), FWScoutServerError},
        {"not a dictionary",
         scoutSignedAnswer("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array/></plist>"), FWScoutServerError},
    };
    for (const auto& c : table) {
        qint32 error = -1;
        const auto dictionary = FWScoutVerifiedResponse(c.data, &error);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(bool(dictionary), c.error == FWScoutNoError) << c.name;
    }
    FWSetScoutServiceForTesting(QString(), QByteArray());
}

TEST_F(Scout, AVerifiedAnswerIsReadyOnceAndServesTheNextQueryFromTheCache)
{
    auto first = query();
    first->start();
    ASSERT_EQ(transport->transfers.size(), 1u);
    EXPECT_EQ(transport->transfers[0].method, QStringLiteral("GET"));
    EXPECT_FALSE(first->isReady());
    answer(0, scoutSignedAnswer(plist(GoodBody)));
    EXPECT_TRUE(first->isReady());
    EXPECT_EQ(first->error(), FWScoutNoError);
    EXPECT_EQ(first->infoText(), QStringLiteral("Mail server"));
    EXPECT_EQ(first->suggestedRulesString(), QStringLiteral("allow 993"));
    EXPECT_TRUE(first->isDirectionSpecific());
    EXPECT_FALSE(first->isProcessSpecific());
    EXPECT_TRUE(first->isServerSpecific());
    EXPECT_FALSE(first->isPortSpecific());
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_THROW(first->start(), NS::Exception);

    NS::Clock::advance(3599);
    auto second = query();
    second->start();
    EXPECT_EQ(transport->transfers.size(), 1u) << "no transfer";
    EXPECT_FALSE(second->isReady()) << "ready on a later turn of the run loop";
    runLoopPass();
    EXPECT_TRUE(second->isReady());
    EXPECT_EQ(second->infoText(), QStringLiteral("Mail server"));
    EXPECT_EQ(recorder.calls, 2);

    NS::Clock::advance(2);
    query()->start();
    EXPECT_EQ(transport->transfers.size(), 2u) << "an hour old: asked again";
}

TEST_F(Scout, AnswersWithWrongTypesOrSignaturesAreNotCached)
{
    struct Case {
        QByteArray data;
        qint32 error;
    };
    QByteArray wrongType = GoodBody;
    wrongType.replace("<string>Mail server</string>", "<integer>5</integer>");
    QByteArray missing = GoodBody;
    missing.replace("<key>isPortSpecific</key><false/>", "");
    const std::vector<Case> table = {
        {scoutSignedAnswer(plist(wrongType)), FWScoutServerError},
        {scoutSignedAnswer(plist(missing)), FWScoutServerError},
        {"0" + scoutSignedAnswer(plist(GoodBody)).mid(1), FWScoutSignatureError},
    };
    for (const auto& c : table) {
        auto r = query();
        r->start();
        answer(transport->transfers.size() - 1, c.data);
        EXPECT_EQ(r->error(), c.error);
        auto again = query();
        again->start();
        EXPECT_FALSE(again->isReady());
        EXPECT_FALSE(transport->transfers.back().cancelled);
        answer(transport->transfers.size() - 1, c.data);
    }
    EXPECT_EQ(transport->transfers.size(), 2 * table.size()) << "nothing served from the cache";
}

TEST_F(Scout, OversizedAnswersFailedTransfersAndCancelsReportOnce)
{
    auto big = query();
    big->start();
    transport->transfers[0].handlers.response();
    transport->transfers[0].handlers.data(QByteArray(FWScoutMaximumAnswerSize + 1, 'a'));
    EXPECT_TRUE(big->isReady());
    EXPECT_EQ(big->error(), FWScoutConnectionError);
    EXPECT_TRUE(transport->transfers[0].cancelled);

    auto failing = query();
    failing->start();
    answer(1, QByteArray(), false);
    EXPECT_EQ(failing->error(), FWScoutConnectionError);

    auto cancelled = query();
    cancelled->start();
    cancelled->cancel();
    cancelled->cancel();
    EXPECT_EQ(cancelled->error(), FWScoutConnectionError);
    EXPECT_EQ(recorder.calls, 3) << "one call per request";
}

TEST_F(Scout, FeedbackIsPostedWithItsText)
{
    auto feedback = FWScoutRequest::requestWithType(FWScoutRequestTypeFeedback, QStringLiteral("/usr/bin/mail"),
                                                    QString(), QStringLiteral("imap.example.test"), 993, false);
    feedback->setDescriptionToSend(QStringLiteral("Tries to reach an old server"));
    feedback->start();
    ASSERT_EQ(transport->transfers.size(), 1u);
    EXPECT_EQ(transport->transfers[0].method, QStringLiteral("POST"));
    EXPECT_EQ(transport->transfers[0].body, QByteArray("Tries to reach an old server"));
    EXPECT_TRUE(transport->transfers[0].url.contains(QStringLiteral("/feedback.php?")));
    EXPECT_TRUE(feedback->description().contains(QStringLiteral("not yet completed")));
}

TEST_F(Scout, TheCacheKeyCoversEveryPropertyOfTheConnection)
{
    const auto base = query()->propertiesHash();
    EXPECT_EQ(base.size(), 16);
    EXPECT_EQ(query()->propertiesHash(), base);
    EXPECT_NE(FWScoutRequest::requestWithType(1, QStringLiteral("/usr/bin/mail"), QString(),
                                              QStringLiteral("imap.example.test"), 993, true)->propertiesHash(), base);
    EXPECT_NE(FWScoutRequest::requestWithType(1, QStringLiteral("/usr/bin/mail"), QString(),
                                              QStringLiteral("imap.example.test"), 143, false)->propertiesHash(), base);
    // Values are separated: moving text between fields gives another key.
    EXPECT_NE(FWScoutRequest::requestWithType(1, QStringLiteral("/a"), QStringLiteral("b"), QString(), 0, false)->propertiesHash(),
              FWScoutRequest::requestWithType(1, QStringLiteral("/ab"), QString(), QString(), 0, false)->propertiesHash());
}

} // namespace

// The service's host and salt come from the programs' settings; a host that is more than a host name (with
// an optional port) and a malformed salt leave the defaults.
TEST(ScoutService, HostAndSaltFromTheSettings)
{
    fwtest::PrivateRoot root;
    FWForgetProgramSettings();
    const QString defaultHost = FWScoutServiceHost();
    const QByteArray defaultSalt = FWScoutRequestSalt();
    if (geteuid() != 0)
        GTEST_SKIP() << "the settings file must belong to root";
    const struct {
        QByteArray settings;
        QString host;
        QByteArray salt;
    } cases[] = {
        {"InsightDeskHost help.example.org:8443\nInsightDeskSalt 00112233445566778899aabbccddeeff\n",
         "help.example.org:8443", QByteArray::fromHex("00112233445566778899aabbccddeeff")},
        {"InsightDeskHost evil.example.org/steal?x=\nInsightDeskSalt 0011\n", defaultHost, defaultSalt},
        {"InsightDeskHost user@evil.example.org\n", defaultHost, defaultSalt},
        {"# nothing for the service\n", defaultHost, defaultSalt},
    };
    for (const auto& c : cases) {
        root.write(QString::fromLatin1(FWProgramSettingsPath), c.settings);
        FWForgetProgramSettings();
        EXPECT_EQ(FWScoutServiceHost(), c.host) << c.settings.toStdString();
        EXPECT_EQ(FWScoutRequestSalt(), c.salt) << c.settings.toStdString();
    }
    FWForgetProgramSettings();
}
