#pragma once
// What the configuration model's tests share: texts looked up in a bundle without tables (so every text is
// its key and tests assert keys), English number formatting, a daemon session that answers nothing, services and protocols tables of their own
// under a private root, and a scripted host-name resolver.

#include "FWCHostResolver.h"
#include "FWDaemonProxy.h"
#include "FWServiceNames.h"
#include "NullDaemonSession.h"
#include "SystemFilesFixture.h"

#include "QVLocalizationPrivate.h"

#include "foundation/Bundle.h"

#include <QHash>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace fwctest {

class TextsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVLocalizationResetForTesting();
        NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("en")});
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(m_bundle.path()));
        m_root.write(QStringLiteral("/etc/services"), "http 80/tcp www\nhttps 443/tcp\nssh 22/tcp\ndomain 53/udp\n");
        m_root.write(QStringLiteral("/etc/protocols"), "tcp 6 TCP\nudp 17 UDP\nicmp 1 ICMP\n");
        FWResetServiceAndProtocolNamesForTesting(m_root.path() + QStringLiteral("/etc"));
        FWCSetHostNameResolver([this](const QString& name) { return hosts.value(name); });
        // The shared preferences are read without a daemon.
        FWSetDaemonProxyForTesting(std::make_shared<NullDaemonSession>());
    }
    void TearDown() override
    {
        FWResetDaemonProxyForTesting();
        FWCSetHostNameResolver({});
        FWResetServiceAndProtocolNamesForTesting();
        NS::Bundle::setMainBundle(nullptr);
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
        QVLocalizationResetForTesting();
        QLocale::setDefault(QLocale::c());
    }

    // Host name -> addresses the scripted resolver answers (as the system would: with interface suffixes).
    QHash<QString, QStringList> hosts;

private:
    QTemporaryDir m_bundle;
    fwtest::PrivateRoot m_root;
};

} // namespace fwctest
