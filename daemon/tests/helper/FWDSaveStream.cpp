// A stand-in for the daemon's saving, for tests that kill it: starts from the configuration in <folder> as the
// daemon does (main file, previous good file, factory rules), then adds one rule after another, saving the
// whole configuration after each. A line "saved <n>" follows each completed save of <n> stream rules, "failed
// <n>" a save that failed. With a byte limit no file may grow beyond it (a full disk). Its log goes to the
// standard error only with FW_SAVE_STREAM_LOG set.
//   fwdaemon_save_stream <folder> [byte limit]

#include "FWDConfigurationArchive.h"

#include "FWRemoteEndpoint.h"
#include "FWRule.h"

#include <QSet>
#include <QString>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (!std::getenv("FW_SAVE_STREAM_LOG")) // the lines on stdout are what the test reads
        std::freopen("/dev/null", "w", stderr);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (argc > 2) {
        std::signal(SIGXFSZ, SIG_IGN); // writes beyond the limit fail with EFBIG instead
        const rlim_t limit = rlim_t(std::strtoull(argv[2], nullptr, 10));
        const rlimit r{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0)
            return 3;
    }
    FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
    env.configurationFolderPath = folder;
    env.configurationFilePath = folder + QStringLiteral("/Configuration.fwconfig");
    env.previousConfigurationFilePath = folder + QStringLiteral("/Ferrowall2.settings");
    env.secondFolderPath = folder + QStringLiteral("/Daemon");
    env.factoryResourcePath.clear();

    NS::Ref<FWDConfiguration> live = FWDLoadSharedSettings();
    QSet<QString> stored;
    for (const FWRuleRef& rule : live->storedRules())
        stored.insert(rule->processPath());
    int n = 0;
    while (stored.contains(QStringLiteral("/opt/stream/%1").arg(n)))
        ++n;
    std::printf("loaded %d\n", n);
    std::fflush(stdout);
    for (;;) {
        FWRuleRef rule = FWRule::initWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(), 1);
        rule->setProcessPath(QStringLiteral("/opt/stream/%1").arg(n));
        rule->setUserID(0u);
        rule->setAction(FWRuleFilterActionAllow);
        rule->setOrigin(FWRuleOriginAlert);
        live->addObjectWithNewIdentifier(rule);
        ++n;
        const bool saved = FWDWriteSettingsArchive(*live->copyForArchiving(), env.configurationFilePath);
        std::printf("%s %d\n", saved ? "saved" : "failed", n);
        std::fflush(stdout);
    }
}
