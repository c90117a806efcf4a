// The extension's start and stop entries on the simulator, called as the kernel host calls them: start
// brings the service up and registers it; stop refuses while finalize cannot let the filters go, and once it
// can, the service is gone and the extension's memory is given back.

#include "KextScenario.h"

#include "iokit/Registry.h"
#include "kernel/KextEntry.h"

#include <cerrno>
#include <cstring>

using namespace KPI;
using namespace kexttest;

namespace {

class KextEntry : public KextFixture {
protected:
    KextEntry()
    {
        loadOnSetUp = false;
        info.id = 100;
        std::strcpy(info.name, kFWKBundleIdentifier);
        std::strcpy(info.version, "4722");
    }

    static bool serviceRegistered()
    {
        IO::Service* found = IO::Registry::findByName("io_quorv_FWNKE");
        if (found)
            found->release();
        return found != nullptr;
    }

    kmod_info_t info{};
};

TEST_F(KextEntry, StopRefusesWhileTheFiltersAreHeldAndSucceedsOnceTheyAreReleased)
{
    ASSERT_EQ(kmod_start(&info, nullptr), 0);
    ASSERT_TRUE(serviceRegistered());
    EXPECT_EQ(net->registry().registeredCount(), SocketFilterRegistry::defaultCombinations().size());

    net->registry().holdUnregistrations();
    std::vector<uint64_t> sleeps = {50, 150}; // finalize's twenty passes, as the service tests show
    for (uint64_t pass = 2; pass <= 20; ++pass) {
        sleeps.push_back(150);
        sleeps.push_back(250 + 10 * (pass - 1));
    }
    int stopped = 0;
    runThroughSleeps([&] { stopped = kmod_stop(&info, nullptr); }, sleeps);
    EXPECT_EQ(stopped, EBUSY);
    EXPECT_TRUE(KernelLog::contains("FW(4722) unload refused: the service cannot stop yet"));
    EXPECT_TRUE(serviceRegistered()) << "a refused stop keeps the service";

    net->registry().releaseUnregistrations();
    net->registry().waitForUnregistrations();
    // Finalize again (one pass), then the service's stop pauses 20 ms.
    runThroughSleeps([&] { stopped = kmod_stop(&info, nullptr); }, {150, 20});
    EXPECT_EQ(stopped, 0);
    EXPECT_FALSE(serviceRegistered());
    EXPECT_FALSE(io_quorv_FWNKE::isSetUp());
    EXPECT_TRUE(KernelLog::contains("FW(4722) stopped"));
    EXPECT_EQ(net->registry().registeredCount(), 0u);

    // The stop forgot this load: a new start is a first instance again, not a disabled second one.
    ASSERT_EQ(kmod_start(&info, nullptr), 0);
    ASSERT_TRUE(serviceRegistered());
    runThroughSleeps([&] { stopped = kmod_stop(&info, nullptr); }, {50, 150, 20}, [&](size_t i) {
        if (i == 1)
            net->registry().waitForUnregistrations();
    });
    EXPECT_EQ(stopped, 0);
    EXPECT_FALSE(serviceRegistered());
}

TEST_F(KextEntry, StartOnAnUnsupportedSystemLoadsWithoutAService)
{
    BootArgs::set("-x");
    ASSERT_EQ(kmod_start(&info, nullptr), 0);
    EXPECT_FALSE(serviceRegistered());
    EXPECT_EQ(net->registry().registeredCount(), 0u);
    EXPECT_TRUE(KernelLog::contains("FW(4722) io.quorv.nke.Ferrowall (4722) loaded without its service"));
    EXPECT_EQ(kmod_stop(&info, nullptr), 0);
}

} // namespace
