#include "FWServiceNames.h"

#include "SystemFilesFixture.h"

#include "foundation/Range.h"

#include <gtest/gtest.h>

namespace {

const QByteArray Services = R"(# Network services
ssh             22/tcp                          # SSH Remote Login Protocol
ssh             22/udp
http            80/tcp          www             # WorldWideWeb HTTP
www-alt         80/tcp
Kerberos        88/tcp
lonely
moved           7000/tcp
moved           7001/tcp
odd             #comment
)";

const QByteArray Protocols = R"(# Internet protocols
ip      0       IP              # internet protocol
icmp    1       ICMP
tcp     6       TCP
udp     17      UDP
lap     250     NOT-LAP
weird   250
single
)";

class ServiceNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.write(QStringLiteral("/etc/services"), Services);
        root.write(QStringLiteral("/etc/protocols"), Protocols);
        FWResetServiceAndProtocolNamesForTesting(root.path() + QStringLiteral("/etc"));
    }
    void TearDown() override { FWResetServiceAndProtocolNamesForTesting(); }
    fwtest::PrivateRoot root;
};

} // namespace

TEST_F(ServiceNames, ServicesByNameAndPort)
{
    EXPECT_EQ(FWPortForServiceName(QStringLiteral("SSH")), 22); // looked up in lower case
    EXPECT_EQ(FWPortForServiceName(QStringLiteral("ssh")), 22);
    EXPECT_EQ(FWServiceNameForPort(22), "ssh");
    // A port used by several names maps to the last; each name keeps its first port.
    EXPECT_EQ(FWServiceNameForPort(80), "www-alt");
    EXPECT_EQ(FWPortForServiceName(QStringLiteral("http")), 80);
    EXPECT_EQ(FWPortForServiceName(QStringLiteral("moved")), 7000);
    EXPECT_EQ(FWServiceNameForPort(7001), QString());
    // A name spelled with capitals can never be found; aliases are not names.
    EXPECT_EQ(FWPortForServiceName(QStringLiteral("Kerberos")), NS::NotFound);
    EXPECT_EQ(FWServiceNameForPort(88), "Kerberos");
    EXPECT_EQ(FWPortForServiceName(QStringLiteral("www")), NS::NotFound);
    // Single tokens and a comment in place of the port are no entries.
    EXPECT_EQ(FWPortForServiceName(QStringLiteral("lonely")), NS::NotFound);
    EXPECT_EQ(FWPortForServiceName(QStringLiteral("odd")), NS::NotFound);
    EXPECT_TRUE(FWServiceNameForPort(9).isNull());
}

TEST_F(ServiceNames, ProtocolsAreUpperCaseAndTheProgramsOwnEntriesWin)
{
    EXPECT_EQ(FWProtocolNameForNumber(6), "TCP");
    EXPECT_EQ(FWProtocolNumberForName(QStringLiteral("udp")), 17);
    EXPECT_EQ(FWProtocolNameForNumber(250), "LAP");
    EXPECT_EQ(FWProtocolNumberForName(QStringLiteral("weird")), 250); // the file's name stays as a name
    EXPECT_EQ(FWProtocolNumberForName(QStringLiteral("afp")), 253);
    EXPECT_EQ(FWProtocolNameForNumber(255), "RAW");
    EXPECT_EQ(FWProtocolNumberForName(QStringLiteral("nonesuch")), NS::NotFound);
    EXPECT_EQ(FWProtocolNumberForName(QStringLiteral("single")), NS::NotFound);
    EXPECT_TRUE(FWProtocolNameForNumber(99).isNull());
}

TEST_F(ServiceNames, MissingFilesGiveEmptyTablesAndOnlyTheExtraProtocols)
{
    QFile::remove(root.path() + "/etc/services");
    QFile::remove(root.path() + "/etc/protocols");
    FWResetServiceAndProtocolNamesForTesting(root.path() + QStringLiteral("/etc"));
    EXPECT_EQ(FWPortForServiceName(QStringLiteral("ssh")), NS::NotFound);
    EXPECT_TRUE(FWProtocolNameForNumber(6).isNull());
    EXPECT_EQ(FWProtocolNameForNumber(251), "AURP");
    // Written later, the files are not read again.
    root.write(QStringLiteral("/etc/services"), Services);
    EXPECT_EQ(FWPortForServiceName(QStringLiteral("ssh")), NS::NotFound);
}

// The names are the machine's: a private root (the demo's, a test's) holds no databases of its own, and the
// system's are read all the same.
TEST(SystemServiceNames, AreReadFromTheSystemWhateverRootFerrowallKeepsItsFilesUnder)
{
    fwtest::PrivateRoot root; // empty: no etc/ under it
    FWResetServiceAndProtocolNamesForTesting();
    EXPECT_EQ(FWProtocolNumberForName(QStringLiteral("tcp")), 6);
    EXPECT_EQ(FWProtocolNameForNumber(17), "UDP");
    EXPECT_EQ(FWPortForServiceName(QStringLiteral("https")), 443);
    FWResetServiceAndProtocolNamesForTesting();
}
