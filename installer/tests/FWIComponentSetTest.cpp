// The component tables: which items each set holds, the settings filter, identity, and the dependency order in
// which work lists are processed.

#include "FWAuthorizationRights.h"
#include "InstallerTestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

using itest::rooted;

namespace {

bool holds(const FWIComponentSet& set, const QString& path, bool removeOnly)
{
    return set.member(path, removeOnly) != nullptr;
}

qsizetype indexOf(const std::vector<FWIComponent::Ref>& list, const QString& logicalPath, int type = -1)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->logicalPath() == logicalPath && (type < 0 || list[i]->type() == type))
            return qsizetype(i);
    }
    return -1;
}

} // namespace

TEST(FWIComponentSetTest, OnlyInPreviousVersionsLeavesOutWhatTheCurrentVersionHas)
{
    const FWIComponentSet previous = FWIComponentSet::componentsOnlyInPreviousVersions();
    struct Case {
        const char* path;
        bool removeOnly;
        bool expected;
    } cases[] = {
        {"/System/Library/Extensions/Ferrowall.kext", false, true},
        {"/Library/Ferrowall/fwd", false, true},
        {"/Library/LaunchDaemons/io.quorv.ferrowalld.plist", true, true},
        {"/Library/PreferencePanes/Ferrowall.prefPane", true, true},
        {"/Library/Ferrowall/Frameworks", true, true},
        {"/Library/Extensions/Ferrowall.kext", false, false},
        {"/Library/Ferrowall", false, false},
        {"/Library/Ferrowall", true, false},
        {"/Applications/Ferrowall Configuration.app", false, false},
        {"/Library/Ferrowall/Ferrowall Software Update.app", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(holds(previous, QString::fromUtf8(c.path), c.removeOnly), c.expected) << c.path << " remove-only " << c.removeOnly;
}

TEST(FWIComponentSetTest, SettingsAreLeftOutOnRequest)
{
    const FWIComponentSet without = FWIComponentSet::allVersionsComponentsIncludingSettings(false);
    const FWIComponentSet with = FWIComponentSet::allVersionsComponentsIncludingSettings(true);
    for (const auto& m : without.members())
        EXPECT_FALSE(m->isSetting()) << m->description().toStdString();
    for (const char* setting : {"~/Library/Logs/Ferrowall Agent.log", "~/Library/Application Support/Ferrowall",
                                "/Library/Logs/FerrowallDaemon.log", "/Library/Application Support/Ferrowall",
                                "~/Library/Preferences/io.quorv.FerrowallHelper.plist"}) {
        EXPECT_FALSE(holds(without, QString::fromUtf8(setting), true)) << setting;
        EXPECT_TRUE(holds(with, QString::fromUtf8(setting), true)) << setting;
    }
    for (const char* kept : {"/Library/Ferrowall", "/Library/Logs/Ferrowall Launch Agent.log"})
        EXPECT_TRUE(holds(without, QString::fromUtf8(kept), true)) << kept;
    // The folder to create and its remove-only twin are two members.
    EXPECT_TRUE(holds(with, QStringLiteral("/Library/Ferrowall"), false));
}

TEST(FWIComponentSetTest, MembersAreSharedAndSetsAreCopies)
{
    FWIComponentSet a = FWIComponentSet::currentVersionComponents();
    const FWIComponentSet b = FWIComponentSet::currentVersionComponents();
    ASSERT_EQ(a.count(), b.count());
    for (size_t i = 0; i < a.count(); ++i)
        EXPECT_EQ(a.members()[i].get(), b.members()[i].get());
    const auto agent = a.member(QStringLiteral("/Library/Ferrowall/Ferrowall Agent.app"), false);
    ASSERT_TRUE(agent);
    a.remove(*agent);
    EXPECT_FALSE(a.contains(*agent));
    EXPECT_TRUE(FWIComponentSet::currentVersionComponents().contains(*agent));
}

TEST(FWIComponentSetTest, IdentityIsPathAndRemoveOnly)
{
    FWIComponentSet set;
    EXPECT_TRUE(set.add(FWIComponent::createDirectory(QStringLiteral("/Library/Ferrowall"), "root:wheel", "0755")));
    EXPECT_TRUE(set.add(FWIComponent::removeOnly(QStringLiteral("/Library/Ferrowall"), false)));
    EXPECT_EQ(set.count(), 2u);
    // A bundle and a file at one path are one member: the first stays.
    auto bundle = FWIComponent::installBundle(QStringLiteral("/Library/Ferrowall/x"), "root:wheel", "0755");
    EXPECT_TRUE(set.add(bundle));
    EXPECT_FALSE(set.add(FWIComponent::installFile(QStringLiteral("/Library/Ferrowall/x"), "root:wheel", "0755")));
    EXPECT_EQ(set.member(QStringLiteral("/Library/Ferrowall/x"), false), bundle);

    FWIComponentSet other;
    other.add(FWIComponent::installFile(QStringLiteral("/Library/Ferrowall/x"), "root:wheel", "0755"));
    other.add(FWIComponent::installFile(QStringLiteral("/Library/Ferrowall/y"), "root:wheel", "0755"));
    set.addComponentsNewInSet(other);
    EXPECT_EQ(set.count(), 4u);
    EXPECT_EQ(set.member(QStringLiteral("/Library/Ferrowall/x"), false), bundle);
    set.removeComponentsInSet(other);
    EXPECT_EQ(set.count(), 2u);
}

TEST(FWIComponentSetTest, DescriptionNamesKindAndPath)
{
    struct Case {
        FWIComponent::Ref component;
        const char* letter;
    } cases[] = {
        {FWIComponent::installFile("/a/f", "root:wheel", "0644"), "f"},
        {FWIComponent::installBundle("/a/b.app", "root:wheel", "0644"), "B"},
        {FWIComponent::createDirectory("/a/d", "root:wheel", "0755"), "d"},
        {FWIComponent::prerequisiteDirectory("/a/p", "root:wheel", "0755"), "P"},
        {FWIComponent::launchDaemon("io.quorv.x", "/a/x", true, QString()), "D"},
        {FWIComponent::launchAgent("io.quorv.y", "/a/y", true, QString()), "A"},
        {FWIComponent::removeOnly("/a/r", false), "R"},
        {std::make_shared<FWIComponent>(9, QString(), QString(), QStringLiteral("/a/q")), "?"},
    };
    for (const Case& c : cases) {
        const QString d = c.component->description();
        EXPECT_TRUE(d.startsWith(QStringLiteral("FWIComponent 0x"))) << d.toStdString();
        EXPECT_TRUE(d.endsWith(QStringLiteral(": %1 %2").arg(QString::fromUtf8(c.letter), c.component->path()))) << d.toStdString();
    }
}

TEST(FWIComponentSetTest, DependencyTest)
{
    using C = FWIComponent;
    auto folder = C::createDirectory("/Library/Ferrowall", "root:wheel", "0755");
    auto inner = C::installBundle("/Library/Ferrowall/Ferrowall Agent.app", "root:wheel", "0755");
    auto kext = C::installBundle("/Library/Extensions/Ferrowall.kext", "root:wheel", "0755");
    auto file = C::installFile("/opt/tool", "root:wheel", "0755");
    auto daemonBundle = C::installBundle("/opt/fwd.bundle", "root:wheel", "0755");
    auto daemonUnit = C::launchDaemon("io.quorv.ferrowalld", "/opt/fwd.bundle", true, QString());
    auto agentUnit = C::launchAgent("io.quorv.FerrowallUIAgent", "/opt/a.app", true, QString());
    auto movable = C::installBundle("/Applications/Ferrowall Configuration.app", "root:wheel", "0755");
    auto oldPlist = C::removeOnly("/Library/LaunchAgents/io.quorv.FerrowallHelper.plist", false);
    struct Case {
        FWIComponent::Ref a, b;
        bool aDependsOnB;
    } cases[] = {
        {folder, folder, false},       {inner, folder, true},      {folder, inner, false},
        {kext, folder, true},          {folder, kext, false},      {file, kext, true},
        {kext, file, false},           {daemonBundle, file, true}, {inner, daemonBundle, true},
        {daemonUnit, inner, true},     {agentUnit, daemonUnit, true}, {movable, agentUnit, true},
        {agentUnit, movable, false},   {oldPlist, inner, true},    {daemonBundle, daemonBundle, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a->dependsOnComponent(*c.b), c.aDependsOnB) << c.a->logicalPath().toStdString() << " after "
                                                                << c.b->logicalPath().toStdString();
    // "/Library/Ferrowall2" does not lie inside "/Library/Ferrowall".
    auto sibling = C::installBundle("/Library/Ferrowall2.app", "root:wheel", "0755");
    EXPECT_FALSE(folder->dependsOnComponent(*sibling));
    EXPECT_TRUE(sibling->dependsOnComponent(*folder)); // a folder comes first anyway
}

TEST(FWIComponentSetTest, CurrentVersionSortsFoldersFirstAndMovableApplicationsLast)
{
    const auto sorted = FWIComponentSet::currentVersionComponents().componentsSortedByDependency();
    ASSERT_EQ(sorted.size(), FWIComponentSet::currentVersionComponents().count());
    // Pairs (earlier, later) that the order must keep.
    const std::pair<const char*, const char*> before[] = {
        {"/Library/Ferrowall", "/Library/Ferrowall/Ferrowall Agent.app"},
        {"/Library/Extensions", "/Library/Extensions/Ferrowall.kext"},
        {"/Library/Extensions/Ferrowall.kext", "/Library/Ferrowall/kernelhost"},
        {"/Library/Ferrowall/kernelhost", "/Library/Ferrowall/fwd.bundle"},
        {"/Library/Ferrowall/fwd.bundle", "/Library/Ferrowall/Ferrowall Agent.app"},
        {"/Library/Ferrowall/Ferrowall Agent.app", "/etc/systemd/system/io.quorv.ferrowalld.service"},
        {"/Library/Ferrowall/Ferrowall Software Update.app", "/etc/systemd/user/io.quorv.FerrowallUIAgent.service"},
        {"/etc/systemd/user/io.quorv.FerrowallUIAgent.service", "/Applications/Ferrowall Network Monitor.app"},
        {"/etc/systemd/system/io.quorv.ferrowalld.service", "/etc/systemd/user/io.quorv.FerrowallUIAgent.service"},
        {"/etc/systemd/user/io.quorv.FerrowallUIAgent.service", "/Applications/Ferrowall Configuration.app"},
    };
    for (const auto& [a, b] : before) {
        const qsizetype ia = indexOf(sorted, QString::fromUtf8(a), -1);
        const qsizetype ib = indexOf(sorted, QString::fromUtf8(b), -1);
        ASSERT_GE(ia, 0) << a;
        ASSERT_GE(ib, 0) << b;
        EXPECT_LT(ia, ib) << a << " before " << b;
    }
    // No member comes before one it depends on.
    for (size_t i = 0; i < sorted.size(); ++i)
        for (size_t j = i + 1; j < sorted.size(); ++j)
            EXPECT_FALSE(sorted[i]->dependsOnComponent(*sorted[j])) << sorted[i]->description().toStdString() << " / "
                                                                  << sorted[j]->description().toStdString();
}

TEST(FWIComponentSetTest, PathsLieUnderTheRoot)
{
    const auto current = FWIComponentSet::currentVersionComponents();
    auto agentLog = current.member(QStringLiteral("~/Library/Logs/Ferrowall Agent.log"), true);
    ASSERT_TRUE(agentLog);
    EXPECT_EQ(agentLog->path(), NS::Paths::homeDirectory() + QStringLiteral("/Library/Logs/Ferrowall Agent.log"));
    EXPECT_TRUE(agentLog->path().startsWith(itest::root() + QLatin1Char('/')));
    auto flagged = current.member(QStringLiteral("/Applications/Ferrowall Configuration.app"), false);
    ASSERT_TRUE(flagged);
    EXPECT_EQ(flagged->path(), rooted(QStringLiteral("/Applications/Ferrowall Configuration.app")));
    EXPECT_EQ(flagged->flagFilePath(), rooted(QStringLiteral("/Library/Ferrowall/ConfigurationAppFlag.plist")));
}

// The polkit actions the installer puts in place: one per named right of the configuration app, each asking
// for an administrator's password every time, whatever the session.
TEST(FWIComponentSetTest, ThePolkitActionsAreTheFourRightsForAdministratorsOnly)
{
    const QString policy = QDir::cleanPath(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources/io.quorv.FerrowallConfiguration.policy"));
    QFile file(policy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << policy.toStdString();
    QXmlStreamReader xml(&file);
    QStringList actions;
    QMap<QString, QMap<QString, QString>> defaults;
    QMap<QString, QString> messages;
    QString action, element;
    bool sawPolicyConfig = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            element = xml.name().toString();
            sawPolicyConfig = sawPolicyConfig || element == "policyconfig";
            if (element == "action") {
                action = xml.attributes().value("id").toString();
                actions << action;
            }
        } else if (xml.isCharacters() && !xml.isWhitespace() && !action.isEmpty()) {
            if (element.startsWith("allow_"))
                defaults[action][element] = xml.text().toString();
            if (element == "message")
                messages[action] = xml.text().toString();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("action")) {
            action.clear();
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(sawPolicyConfig);
    QStringList rights;
    for (const char* right : FWConfigurationRightNames)
        rights << QString::fromLatin1(right);
    EXPECT_EQ(actions, rights);
    const QMap<QString, QString> adminOnly{{"allow_any", "auth_admin"}, {"allow_inactive", "auth_admin"}, {"allow_active", "auth_admin"}};
    for (const QString& right : rights) {
        EXPECT_EQ(defaults.value(right), adminOnly) << right.toStdString();
        EXPECT_FALSE(messages.value(right).isEmpty()) << right.toStdString();
    }
    // Valid against polkit's own document type where polkit and xmllint are installed.
    const QString dtd = QStringLiteral("/usr/share/polkit-1/policyconfig-1.dtd");
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (QFileInfo::exists(dtd) && !xmllint.isEmpty())
        EXPECT_EQ(QProcess::execute(xmllint, {"--noout", "--nonet", "--dtdvalid", dtd, policy}), 0);

    // The installer puts the file in polkit's actions folder, as root's.
    auto installed = FWIComponentSet::currentVersionComponents().member(
        QStringLiteral("/usr/share/polkit-1/actions/io.quorv.FerrowallConfiguration.policy"), false);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->type(), FWIComponent::File);
    EXPECT_EQ(installed->mode(), QStringLiteral("0644"));
}
