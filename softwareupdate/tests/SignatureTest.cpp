// The signature check of a downloaded archive.
#include "CryptoSupport.h"
#include "QVSUSignature.h"

#include "testsupport/QtPrinters.h"
#include "foundation/Log.h"
#include "foundation/Values.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

namespace {

TEST(SignatureTest, VerifiesOnlyTheSignedBytesWithTheBundledKey)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Ferrowall-3.8.tar.gz");
    QByteArray archive(300000, 'a');
    for (int i = 0; i < archive.size(); ++i)
        archive[i] = char(i * 7 + i / 251);
    sutest::writeFile(path, archive);

    sutest::Key rsa, other, ec(true);
    const QString good = rsa.sign(archive);
    QByteArray tampered = archive;
    tampered[150000] = char(tampered[150000] ^ 1);
    const QString ecSignature = ec.sign(archive);
    QString wrapped = good;
    for (int i = 60; i < wrapped.size(); i += 61)
        wrapped.insert(i, '\n');

    struct Case {
        const char* what;
        QByteArray file;
        QByteArray key;
        QString signature;
        bool valid;
        const char* log;
    } cases[] = {
        {"good", archive, rsa.publicPEM(), good, true, nullptr},
        {"line breaks in the signature", archive, rsa.publicPEM(), wrapped, true, nullptr},
        {"EC key", archive, ec.publicPEM(), ecSignature, true, nullptr},
        {"tampered archive", tampered, rsa.publicPEM(), good, false, nullptr},
        {"another key's signature", archive, rsa.publicPEM(), other.sign(archive), false, nullptr},
        {"signature of another file", archive, rsa.publicPEM(), rsa.sign(tampered), false, nullptr},
        {"no key", archive, QByteArray(), good, false, "public key cannot be parsed"},
        {"garbage key", archive, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", good, false,
         "public key cannot be parsed"},
        {"private key only", archive, rsa.privatePEM(), good, false, "public key cannot be parsed"},
        {"empty signature", archive, rsa.publicPEM(), "", false, "signature cannot be parsed"},
        {"signature not base64", archive, rsa.publicPEM(), "!!!!", false, "signature cannot be parsed"},
        {"truncated signature", archive, rsa.publicPEM(), good.left(40), false, nullptr},
    };
    for (const Case& c : cases) {
        sutest::writeFile(path, c.file);
        NS::LogCapture log;
        EXPECT_EQ(QVSUVerifyFileSignature(path, c.key, c.signature), c.valid) << c.what;
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.what << ": " << log.messages().join("\n").toStdString();
        }
    }
}

TEST(SignatureTest, MissingFileIsNotValid)
{
    sutest::Key rsa;
    NS::LogCapture log;
    EXPECT_FALSE(QVSUVerifyFileSignature("/nonexistent/file.zip", rsa.publicPEM(), rsa.sign("x")));
    EXPECT_TRUE(log.contains("digest of file cannot be computed: /nonexistent/file.zip"));
}

} // namespace
