// The DNS sniffer against the kernel extension on the simulator, through the IOKit socket transport as the
// daemon reaches it: a program's look-up leaves a simulated socket, its answer is held by the extension,
// the sniffer reads both from its capture client, fills the name cache, and its acknowledgement releases
// the held answer to the program before the hold delay is over.

#include "FWDDNSSniffer.h"

#include "DNSTestMessages.h"
#include "UserClientFixture.h"

#include "FWKPacketCapture.h"

#include "FWIPAddress.h"

#include "foundation/Date.h"
#include "foundation/RunLoop.h"
#include "iokit/UserClientServer.h"
#include "iokit/user/SocketTransport.h"
#include "kernel/Atomic.h"

#include <unistd.h>

using namespace KPI;
using namespace uctest;
using dnstest::Message;

namespace {

class FWDDNSSnifferKextTest : public UserClientFixture {
protected:
    void SetUp() override
    {
        UserClientFixture::SetUp();
        OSWriteAtomic(&gFWKState->ruleTableGeneration, uint16_t(1)); // past the start-up grace period
        // This test process stands in for the daemon's reader: a product program that may capture without being
        // root (the network monitor), verified by an open of its own type.
        self = getpid();
        start(self, kFWMonitorPath, getuid());
        verifyByOpening(self, kFWKClientTypeMonitor);
        path = "/tmp/fwdns-" + std::to_string(self) + ".sock";
        server = std::make_unique<IO::UserClientServer>(path);
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        IOKitUser::setTransport(std::make_shared<IOKitUser::SocketTransport>(path));
    }
    void TearDown() override
    {
        sniffer.reset();
        if (server)
            server->stop();
        IOKitUser::setTransport(nullptr);
        UserClientFixture::TearDown();
    }
    // Runs the loop until `done` or a generous limit. The loop wakes for the capture client's port; short
    // slices let it also see what other threads did (the acknowledgements run on a worker queue).
    template <class F> bool runUntil(F done)
    {
        const NS::Date limit = NS::Date::dateWithTimeIntervalSinceNow(30);
        while (!done() && NS::Date::now() < limit)
            NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::dateWithTimeIntervalSinceNow(0.1));
        return done();
    }
    static size_t injectedIn(const std::shared_ptr<SimSocket>& so)
    {
        size_t n = 0;
        for (const SimDelivery& d : so->deliveries())
            n += d.direction == SimDelivery::In && d.injected;
        return n;
    }

    pid_t self = 0;
    std::string path;
    std::unique_ptr<IO::UserClientServer> server;
    NS::Ref<FWDDNSSniffer> sniffer;
};

TEST_F(FWDDNSSnifferKextTest, ALookUpOfAProgramFillsTheCacheBeforeItsAnswerIsReleased)
{
    auto cache = FWDDNSCache::create();
    sniffer = FWDDNSSniffer::initWithPort(53, kIPPROTO_UDP, 0, cache);
    ASSERT_TRUE(sniffer->sniffController()->isConnected());
    ASSERT_EQ(FWKCaptureClientCount(), 1u);

    const SimAddress server = SimAddress::ipv4("192.0.2.7", 53);
    const QByteArray query = Message(0x5151, false).question("www.example.com").bytes();
    const QByteArray answer = Message(0x5151, true)
                                  .question("www.example.com")
                                  .cname("www.example.com", "edge.example.net")
                                  .a("edge.example.net", "192.0.2.10")
                                  .bytes();
    // A forged answer from another server arrives first; it is held and read too, but changes nothing.
    const QByteArray forged = Message(0x5151, true).question("www.example.com").a("www.example.com", "203.0.113.66").bytes();

    auto so = udp(kToolPID);
    SimData out;
    out.bytes.assign(query.begin(), query.end());
    out.address = server;
    ASSERT_EQ(so->send(kToolPID, out).wait(), 0); // the query has left before the answers come
    SimData forgedIn;
    forgedIn.bytes.assign(forged.begin(), forged.end());
    forgedIn.address = SimAddress::ipv4("198.51.100.9", 53);
    EXPECT_EQ(so->receive(forgedIn).result().outcome, SimOutcome::Swallowed);
    SimData in;
    in.bytes.assign(answer.begin(), answer.end());
    in.address = server;
    EXPECT_EQ(so->receive(in).result().outcome, SimOutcome::Swallowed); // held for the sniffer
    EXPECT_EQ(injectedIn(so), 0u);

    const auto address = FWIPAddress::addressFromDisplayString("192.0.2.10");
    ASSERT_TRUE(runUntil([&] { return !cache->namesForAddress(address.get()).isEmpty(); }));
    EXPECT_EQ(cache->namesForAddress(address.get()), QStringList({"edge.example.net", "www.example.com"}));
    EXPECT_TRUE(cache->namesForAddress(FWIPAddress::addressFromDisplayString("203.0.113.66").get()).isEmpty());

    // The acknowledgements release both held answers; the extension's own 10 s deadline runs on its
    // virtual clock here and never passes.
    EXPECT_TRUE(runUntil([&] { return injectedIn(so) == 2; }));
    EXPECT_EQ(injectedIn(so), 2u);
}

} // namespace
