#include "FWCodeSignChecker.h"

#include "testsupport/ChildProcess.h"

#include "foundation/RunLoop.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class CodeSign : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        trusted = makeIdentity(QStringLiteral("trusted"), QStringLiteral("/CN=tool/O=Test Org/C=DE"));
        makeIdentity(QStringLiteral("stranger"), QStringLiteral("/CN=tool/O=Other Org/C=FR"));
        makeIdentity(QStringLiteral("developer"), QStringLiteral("/CN=tool/O=Dev Org/C=US"),
                     {"-addext", "1.2.840.113635.100.6.1.13=DER:0500"});
        FWCodeSignChecker::setTrustedCertificatesForTesting(QList<QByteArray>{trusted, readFile(QStringLiteral("developer.pem"))});
    }
    void TearDown() override { FWCodeSignChecker::setTrustedCertificatesForTesting(std::nullopt); }

    QString path(const QString& name) const { return dir.filePath(name); }
    QByteArray readFile(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray makeIdentity(const QString& name, const QString& subject, std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv{"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                      "-subj", subject.toStdString(), "-keyout", path(name + ".key").toStdString(),
                                      "-out", path(name + ".pem").toStdString()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string out;
        EXPECT_EQ(fwtest::run(argv, &out), 0) << out;
        return readFile(name + ".pem");
    }
    void sign(const QString& file, const QString& identity)
    {
        std::string out;
        EXPECT_EQ(fwtest::run({"/usr/bin/openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in",
                               path(file).toStdString(), "-signer", path(identity + ".pem").toStdString(), "-inkey",
                               path(identity + ".key").toStdString(), "-out", path(file + ".cms").toStdString()},
                              &out),
                  0)
            << out;
    }
    NS::Ref<FWCodeSignChecker> check(const QString& file)
    {
        auto checker = FWCodeSignChecker::codeSignCheckerWithProcessPath(path(file));
        checker->_check();
        return checker;
    }

    QTemporaryDir dir;
    QByteArray trusted;
};

TEST_F(CodeSign, ValidityAndCertificateByCase)
{
    writeFile(QStringLiteral("unsigned"), "program");
    writeFile(QStringLiteral("signed"), "program");
    sign(QStringLiteral("signed"), QStringLiteral("trusted"));
    writeFile(QStringLiteral("modified"), "program");
    sign(QStringLiteral("modified"), QStringLiteral("trusted"));
    writeFile(QStringLiteral("modified"), "program!");
    writeFile(QStringLiteral("foreign"), "program");
    sign(QStringLiteral("foreign"), QStringLiteral("stranger"));
    writeFile(QStringLiteral("garbled"), "program");
    writeFile(QStringLiteral("garbled.cms"), "not a signature");
    writeFile(QStringLiteral("developer"), "program");
    sign(QStringLiteral("developer"), QStringLiteral("developer"));

    struct Case {
        const char* file;
        quint64 validity;
        quint64 type;
        const char* issuer;
        bool error;
    };
    const std::vector<Case> table = {
        {"missing", FWCodeSignChecker::Unknown, FWCodeSignChecker::NoCertificate, "", true},
        {"unsigned", FWCodeSignChecker::NotSigned, FWCodeSignChecker::NoCertificate, "", false},
        {"signed", FWCodeSignChecker::Valid, FWCodeSignChecker::Other, "Test Org, DE", false},
        {"modified", FWCodeSignChecker::SignatureInvalid, FWCodeSignChecker::Other, "Test Org, DE", false},
        {"foreign", FWCodeSignChecker::Unknown, FWCodeSignChecker::Other, "Other Org, FR", false},
        {"garbled", FWCodeSignChecker::CheckFailed, FWCodeSignChecker::NoCertificate, "", false},
        {"developer", FWCodeSignChecker::Valid, FWCodeSignChecker::DeveloperID, "Dev Org, US", false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.file);
        const auto checker = check(QString::fromUtf8(c.file));
        EXPECT_EQ(checker->validity(), c.validity);
        EXPECT_EQ(checker->certificateType(), c.type);
        EXPECT_EQ(checker->certificateIssuerDisplayString(), QString::fromUtf8(c.issuer));
        EXPECT_EQ(checker->certificateSubjectDisplayString(), QString::fromUtf8(c.issuer)) << "self-signed";
        EXPECT_EQ(bool(checker->error()), c.error);
    }
}

TEST_F(CodeSign, WithoutTheTrustedCertificateTheSignerIsUnknown)
{
    writeFile(QStringLiteral("signed"), "program");
    sign(QStringLiteral("signed"), QStringLiteral("trusted"));
    FWCodeSignChecker::setTrustedCertificatesForTesting(QList<QByteArray>{});
    EXPECT_EQ(check(QStringLiteral("signed"))->validity(), FWCodeSignChecker::Unknown);
}

TEST_F(CodeSign, TheHandlerRunsOnTheMainThreadOnceTheCheckHasFinished)
{
    writeFile(QStringLiteral("signed"), "program");
    sign(QStringLiteral("signed"), QStringLiteral("trusted"));
    auto checker = FWCodeSignChecker::codeSignCheckerWithProcessPath(path(QStringLiteral("signed")));
    int calls = 0;
    checker->checkWithCompletionHandler([&] { ++calls; });
    EXPECT_FALSE(checker->isCheckFinished());
    // The loop waits for the main-queue block (a source keeps it from returning at once while empty).
    auto keepAlive = std::make_shared<NS::RunLoopSource>([] {});
    NS::RunLoop::current()->addSource(keepAlive, {NS::DefaultRunLoopMode});
    for (int i = 0; i < 100 && !checker->isCheckFinished(); ++i)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantFuture());
    NS::RunLoop::current()->removeSource(keepAlive, {NS::DefaultRunLoopMode});
    ASSERT_TRUE(checker->isCheckFinished());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(checker->validity(), FWCodeSignChecker::Valid);
    checker->checkWithCompletionHandler([&] { ++calls; });
    EXPECT_EQ(calls, 2) << "a finished check answers at once";
}

} // namespace
