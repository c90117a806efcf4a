// Writes the seed corpora of the fuzz targets: small valid inputs of each format, made with the encoders the
// programs use (property lists, strings files, both archivers, the Distributed Objects link, the IOKit
// frames, rule-table buffers, control messages of a sendmsg), so a fuzzer starts from inputs that reach deep into each decoder.
//
// Usage: fuzz_make_seeds <corpus directory>   (writes <dir>/<target>/<name>; the repository keeps the result
// in fuzz/corpus/)

#include "DOProtocols.h"
#include "FWDConfiguration.h"
#include "FWDConfigurationArchive.h"
#include "Rule.h"
#include "FuzzSupport.h"

#include "FWCommandArgumentCodec.h"
#include "FWMD5.h"
#include "FWStatusItemControlling.h"
#include "FWScoutRequest.h"
#include "FWConnectionAttempt.h"
#include "FWAlertParameters.h"
#include "FWError.h"
#include "FWIPAddressSet.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"
#include "FWRemoteEndpoint.h"
#include "FWRule.h"

#include "FWMConnectionSet.h"
#include "FWMConnectionsDocumentSaveContext.h"
#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDataModel.h"
#include "FWMExecutable.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"
#include "FWMSystemEventsHistory.h"
#include "FWMTrafficHistory.h"
#include "FWKernelInterface.h"

#include "../FWKernelExtension/tests/RuleBufferBuilder.h"
#include "../daemon/tests/DNSTestMessages.h"
#include "QueuedPacketFixtures.h"

#include "foundation/Archiver.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Null.h"
#include "foundation/Predicate.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "iokit/user/WireProtocol.h"
#include "kernel/sim/SimExecStack.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include "../FWCommon/FWFoundation/tests/ProcessEventFixtures.h"
#include "../daemon/tests/NetlinkFixtures.h"
#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

QString g_dir;

void writeSeed(const char* target, const char* name, const QByteArray& bytes)
{
    const QString dir = g_dir + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        fprintf(stderr, "cannot write seed %s/%s\n", target, name);
        exit(1);
    }
}
void writeSeed(const char* target, const char* name, const std::string& bytes)
{
    writeSeed(target, name, QByteArray(bytes.data(), qsizetype(bytes.size())));
}

FWModelObjectIdentifierRef ident(quint64 base, quint64 version = 1)
{
    return FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, version);
}

QVariantList modelSamples()
{
    auto rule = FWRule::initWithRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QStringLiteral("10.0.0.0/24, ::1")),
        FWRuleDirectionIncoming);
    rule->setModelObjectID(ident(0xABCDEF0123456789ull, 7));
    rule->setProcessPath(QStringLiteral("/usr/sbin/sshd"));
    rule->setPortRange({22, 1});
    rule->setProtocol(6);
    rule->setExpiryDate(NS::Date(812345678.125));
    rule->setProfileModelObjectID(ident(55));
    auto names = FWRule::initWithRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithDomainNames({"example.com", "example.org"}), FWRuleDirectionOutgoing);
    names->setModelObjectID(ident(77));
    auto profile = NS::make<FWProfile>();
    profile->setModelObjectID(ident(55));
    profile->setName(QStringLiteral("Travel"));
    profile->setCreationDate(NS::Date(9.75));
    auto trigger = NS::make<FWNetworkTrigger>();
    trigger->setModelObjectID(ident(101));
    trigger->setProfileID(ident(55));
    trigger->setLastTriggered(NS::Date(42.5));
    return {
        NS::wrap(rule),
        NS::wrap(names),
        NS::wrap(profile),
        NS::wrap(trigger),
        NS::wrap(FWError::errorWithCode(7, {QVariant(-536870174)})),
        NS::wrap(NS::make<FWConnectionAttempt>(
            0x1122334455667788ull, QStringLiteral("/opt/App"), QStringLiteral("/usr/libexec/helper"), 20, 10, 501,
            502, FWIPAddress::addressFromDisplayString(QStringLiteral("2001:db8::1")),
            QStringList{QStringLiteral("a.example"), QStringLiteral("www.a.example")}, qint16(17), 53, 0x0d,
            NS::Date(812345678.5))),
        NS::wrap(FWIPAddressSet::addressSetFromDisplayString(QStringLiteral("10.0.0.1, 192.168.0.0/16, fe80::/10"))),
        QVariantList{NS::wrap(rule), NS::wrap(names)},
        QVariantMap{{QStringLiteral("rules"), QVariantList{NS::wrap(rule)}}, {QStringLiteral("n"), 3}},
        NS::wrap(FWAlertParameters::initWithContextID(3, 17)),
    };
}

void propertyLists()
{
    const QVariantMap everything{
        {QStringLiteral("string"), QStringLiteral("h\u00e9llo \U0001F600")},
        {QStringLiteral("int"), qint64(-42)},
        {QStringLiteral("big"), quint64(18446744073709551615ull)},
        {QStringLiteral("real"), 3.25},
        {QStringLiteral("bool"), true},
        {QStringLiteral("date"), QVariant::fromValue(NS::Date(123456.5))},
        {QStringLiteral("data"), QByteArray("\x00\x01\x02\xff", 4)},
        {QStringLiteral("array"), QVariantList{1, QStringLiteral("two"), QVariantList{}, QVariantMap{}}},
        {QStringLiteral("uid"), QVariant::fromValue(NS::PropertyListUID{5})},
    };
    const QVariantList samples{everything, QVariantList{}, QStringLiteral("plain"),
                               QVariantList{everything, everything}};
    int i = 0;
    for (const QVariant& sample : samples) {
        const std::string name = "seed" + std::to_string(i++);
        writeSeed("plist_xml", name.c_str(), NS::PropertyList::write(sample, NS::PropertyList::Format::XML));
        writeSeed("plist_binary", name.c_str(), NS::PropertyList::write(sample, NS::PropertyList::Format::Binary));
    }
}

void stringsTables()
{
    const QString text = QStringLiteral(
        "/* A comment */\n\"key\" = \"value\";\n// line comment\n\"esc\" = \"tab\\there \\\"q\\\" \\U00e9 \\101\";\n"
        "bare_key = bare.value-1;\n'single' = 'quoted';\n\"only\";\n");
    writeSeed("strings_table", "utf8", text.toUtf8());
    writeSeed("strings_table", "utf8-bom", QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    QByteArray le("\xFF\xFE");
    QByteArray be("\xFE\xFF");
    for (QChar c : text) {
        le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    writeSeed("strings_table", "utf16le", le);
    writeSeed("strings_table", "utf16be", be);
    writeSeed("strings_table", "plist",
              NS::PropertyList::write(QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}},
                                      NS::PropertyList::Format::XML));
}

void predicateFormats()
{
    // The forms programs write, and what the predicates print (their encoder).
    const char* formats[] = {
        "action != %d && creationDate >= %@",
        "action != %d && (profile == %@ || profile == nil)",
        "ruleName contains[cd] %@ || filterSummary contains[cd] %@",
        "processOwnerScope != %d || userID == %d",
        "NOT (isValid == YES) AND ANY tags IN {1, 'a'}",
        "%K BEGINSWITH[c] 'x' OR name LIKE '*.app' OR name MATCHES '[a-z]+' OR n BETWEEN {1, 2}",
        "TRUEPREDICATE",
    };
    const QVariantList args{3, QStringLiteral("Home"), 4, QStringLiteral("ruleName")};
    int i = 0;
    for (const char* f : formats) {
        const QString format = QString::fromUtf8(f);
        writeSeed("predicate_format", ("format" + std::to_string(i)).c_str(), format.toUtf8());
        QVariantList a = args;
        if (format.startsWith(QStringLiteral("action != %d && creationDate")))
            a = {3, QVariant::fromValue(NS::Date(86400))};
        if (auto p = NS::Predicate::parse(format, a, nullptr))
            writeSeed("predicate_format", ("printed" + std::to_string(i)).c_str(), p->predicateFormat().toUtf8());
        ++i;
    }
}

void archives()
{
    int i = 0;
    for (const QVariant& sample : modelSamples()) {
        const std::string name = "seed" + std::to_string(i++);
        QString error;
        writeSeed("keyed_unarchiver", name.c_str(), NS::KeyedArchiver::archivedDataWithRootObject(sample, &error));
        writeSeed("unarchiver", name.c_str(), NS::Archiver::archivedDataWithRootObject(sample, &error));
    }
}

// Configuration archives: a main configuration, a user's part of it, and a file of the previous version
// (format 299, its rules under "ruleSet" as objects of the older rule class).
class LegacySettingsSeed : public NS::Object {
public:
    QVariantList rules;
    const NS::ClassInfo& classForCoder() const override { return FWDConfiguration::classInfo(); }
    void encodeWithCoder(NS::Coder& coder) const override
    {
        coder.encodeInt32(299, QStringLiteral("version"));
        coder.encodeInt32(0, QStringLiteral("configVersion"));
        coder.encodeObject(QVariantMap{{QStringLiteral("501"), QVariantMap{{QStringLiteral("PreventEditing"), true}}}},
                           QStringLiteral("multiUserDefaults"));
        coder.encodeObject(rules, QStringLiteral("ruleSet"));
    }
};

void configurationArchives()
{
    auto settings = NS::make<FWDConfiguration>();
    settings->setConfigVersion(3);
    int n = 0;
    for (const QVariant& sample : modelSamples())
        if (auto object = NS::unwrap<FWModelObject>(sample); object && object->modelObjectID() && n++ < 8)
            settings->addModelObject(object);
    settings->userDefaultsForUserID(501).insert(QStringLiteral("RuleDetailLevel"), 3);
    writeSeed("configuration_archive", "main", FWDEncodeSettingsArchive(*settings));
    writeSeed("configuration_archive", "user", FWDEncodeSettingsArchive(*FWDUserConfiguration::initWithSettings(*settings, 501)));

    auto legacy = NS::make<LegacySettingsSeed>();
    auto rule = NS::make<Rule>();
    rule->handle = 17;
    rule->path = QStringLiteral("/usr/sbin/notifyd");
    rule->uid = 501;
    rule->allow = true;
    rule->addrCount = 1;
    rule->addrList = QByteArray(Rule::AddressEntrySize, '\0');
    rule->addrList[0] = 2;
    legacy->rules.append(NS::wrap(rule));
    auto named = NS::make<Rule>(*rule);
    named->handle = 18;
    named->dnsName = QStringLiteral("example.com");
    named->type = Rule::TypeDomain;
    legacy->rules.append(NS::wrap(named));
    writeSeed("configuration_archive", "legacy", NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(legacy)));
}

// The frames a client sends for each method of the fuzz target's root object, read off the socket.
void distributedObjects()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        exit(1);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    auto client = NS::Connection::connectionWithSocket(fds[0]);
    client->setReplyTimeout(0.001);
    auto root = FuzzRoot::proxyWithTarget(client->rootProxy());
    auto callback = NS::make<FuzzCallbackImpl>();
    const QVariantList models = modelSamples();
    auto rule = NS::unwrap<FWRule>(models[0]);
    const std::vector<std::pair<const char*, std::function<void()>>> calls{
        {"add", [&] { root->add(40, 2); }},
        {"describe", [&] { root->describe(QStringLiteral("text")); }},
        {"describe-object", [&] { root->describe(NS::wrap(callback)); }},
        {"describe-copy", [&] { root->describeCopy(models[1]); }},
        {"count", [&] { root->count({1, QStringLiteral("x")}, {{QStringLiteral("k"), 2.5}}); }},
        {"mix", [&] { root->mix(true, 7, 1ull << 40, -0.5, QByteArray("bytes")); }},
        {"echo", [&] { root->echo(callback); }},
        {"ask", [&] { root->askCallback(callback, 41); }},
        {"rule", [&] { root->takeRule(rule); }},
        {"consume", [&] { root->consume(models[6]); }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
        } catch (const NS::Exception&) {
            // No reply comes: the request is what this is for.
        }
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        QByteArray bytes;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fds[1], buffer, sizeof(buffer))) > 0)
            bytes.append(buffer, n);
        writeSeed("do_frames", name, bytes);
    }
    client->invalidate();
    ::close(fds[1]);
}

template <class T> std::string bytesOf(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

void iokit()
{
    using namespace IOKitWire;
    using FWFuzz::chunk;
    const std::string name = "FuzzIOService";
    NameRequest lookup{header(kLookup), 0, uint32_t(name.size())};
    NameRequest open{header(kOpen), 0, uint32_t(name.size())};
    writeSeed("iokit_server", "fresh", std::string(1, '\0') + chunk(bytesOf(lookup) + name) + chunk(bytesOf(open) + name));
    writeSeed("iokit_server", "main", std::string(1, '\1') + chunk(bytesOf(header(kAttach))) + chunk(bytesOf(header(kClose))));

    auto call = [](uint32_t selector, std::vector<uint64_t> scalars, std::string structure, uint32_t scalarsOut,
                   uint32_t structOut) {
        CallRequest r{};
        r.header = header(kCall);
        r.selector = selector;
        r.scalarInputCount = uint32_t(scalars.size());
        r.structureInputSize = uint32_t(structure.size());
        r.scalarOutputCount = scalarsOut;
        r.structureOutputSize = structOut;
        std::string frame = bytesOf(r);
        for (uint64_t s : scalars)
            frame += bytesOf(s);
        return frame + structure;
    };
    const std::string channel = std::string(1, '\2') + chunk(call(0, {40, 2}, "", 1, 0)) +
                                chunk(call(1, {}, "echo these bytes", 0, 64)) +
                                chunk(call(2, {5}, std::string(16, 'x'), 2, 16)) +
                                chunk(bytesOf(SetPortRequest{header(kSetPort), 0, 0, 7})) +
                                chunk(call(3, {9}, "message body", 0, 0)) +
                                chunk(bytesOf(MapRequest{header(kMapMemory), 0, 0})) + chunk(bytesOf(header(kClose)));
    writeSeed("iokit_server", "channel", channel);

    auto reply = [](int32_t result, std::vector<uint64_t> scalars, std::string structure, uint64_t value = 0) {
        Reply r{};
        r.header = header(kReply);
        r.result = result;
        r.scalarOutputCount = uint32_t(scalars.size());
        r.structureOutputSize = uint32_t(structure.size());
        r.value = value;
        std::string frame = bytesOf(r);
        for (uint64_t s : scalars)
            frame += bytesOf(s);
        return frame + structure;
    };
    const std::string body = "notification";
    Message message{header(kMessage), 0, 0x101001, uint32_t(body.size()), 0};
    writeSeed("iokit_client", "session",
              chunk(reply(0, {}, "")) + chunk(reply(0, {}, "")) + chunk(bytesOf(message) + body) +
                  chunk(reply(0, {42}, "")) + chunk(reply(0, {}, std::string(64, 'e'))) +
                  chunk(reply(0, {1, 2}, std::string(16, 'f'))) + chunk(reply(0, {}, "")) +
                  chunk(reply(0, {}, "")) + chunk(reply(0, {}, "")) + chunk(reply(0, {}, "", 4096)) +
                  chunk(reply(0, {}, "")));
    writeSeed("iokit_client", "refused", chunk(reply(int32_t(0xe00002c2), {}, "")) + chunk(reply(int32_t(0xe00002c2), {}, "")));
}

void ruleTables()
{
    using namespace FWKTest;
    RuleBufferBuilder global;
    RuleBlock a;
    a.priority = 10;
    a.ranges = {{"10.0.0.0", "10.255.255.255"}, {"192.168.1.1"}};
    global.add(a);
    RuleBlock b;
    b.priority = 5;
    b.action = kFWKRuleActionDeny;
    b.firstPort = 443;
    b.lastPort = 443;
    b.protocol = 6;
    b.ranges = {{"::1"}, {"2001:db8::", "2001:db8::ffff"}, {"10.1.0.0", "10.1.255.255"}};
    global.add(b);
    RuleBufferBuilder executable;
    RuleBlock c;
    c.path = "/usr/bin/curl";
    c.ranges = {{"0.0.0.0", "255.255.255.255"}};
    executable.add(c);
    RuleBlock d;
    d.path = "/Applications/Term.app/Contents/MacOS/Term";
    d.via = "/usr/bin/helper";
    d.action = kFWKRuleActionAsk;
    d.ranges = {{"203.0.113.5"}, {"fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}};
    executable.add(d);
    auto seed = [](const std::vector<uint8_t>& g, const std::vector<uint8_t>& e) {
        const uint32_t length = uint32_t(g.size());
        std::string bytes = bytesOf(length);
        bytes.append(g.begin(), g.end());
        bytes.append(e.begin(), e.end());
        return bytes;
    };
    writeSeed("kext_rule_tables", "global", seed(global.bytes(), {}));
    writeSeed("kext_rule_tables", "both", seed(global.bytes(), executable.bytes()));
    writeSeed("kext_rule_tables", "executable", seed({}, executable.bytes()));
}

// Command arguments: texts as a sender makes them (even first byte), and sealed plaintexts (odd first byte).
// The stack of a launcher as an exec leaves it (selector byte, then the bytes that end at the stack top).
void launcherStacks()
{
    auto seed = [](const char* name, uint8_t selector, const std::vector<std::string>& arguments) {
        KPI::SimExecStack stack;
        stack.executablePath = "/usr/lib/jvm/bin/java";
        stack.arguments = arguments;
        stack.environment = {"HOME=/home/a", "PATH=/usr/bin:/bin"};
        stack.is64 = !(selector & 0x40);
        const KPI::SimExecStack::Image image = stack.build(stack.is64 ? 0x7fff5fc00000ull : 0xc0000000ull);
        QByteArray bytes(1, char(selector));
        bytes.append(reinterpret_cast<const char*>(image.bytes.data()), qsizetype(image.bytes.size()));
        writeSeed("launcher_key", name, bytes);
    };
    seed("java_jar", 0x80, {"java", "-Xmx1g", "-jar", "/opt/app.jar"});
    seed("java_class", 0x80, {"java", "-cp", "/opt/lib", "org.example.Main"});
    seed("java_nothing", 0x00, {"java", "-version"});
    seed("launchproxy", 0x84, {"launchproxy", "/usr/libexec/ftpd", "-l"});
    seed("cfm_32", 0xc1, {"LaunchCFMApp", "/Applications/Old.app"});
}

void commandArguments()
{
    const char secret[] = "0123456789abcdef";
    FWSetCommandArgumentSecret(secret, 16);
    const QVariantMap command{{"Command", "selectRules"},
                              {"Identifiers", QVariantList{qint64(7), qint64(9)}},
                              {"Data", QByteArray("\x01\x02")}};
    writeSeed("command_argument", "text", QByteArray(1, '\0') + FWEncodeCommandArgument(command).toLatin1());
    writeSeed("command_argument", "plaintext",
              QByteArray(1, '\1') + NS::PropertyList::write(command, NS::PropertyList::Format::Binary));
}

// Control messages as a program builds them with the C library's macros.
void supervisedControl()
{
    auto control = [](std::vector<std::pair<int, int>> messages, size_t dataLength) {
        std::string bytes(messages.size() * CMSG_SPACE(dataLength), '\0');
        msghdr m{};
        m.msg_control = bytes.data();
        m.msg_controllen = bytes.size();
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        for (auto [level, type] : messages) {
            c->cmsg_level = level;
            c->cmsg_type = type;
            c->cmsg_len = CMSG_LEN(dataLength);
            std::memset(CMSG_DATA(c), 0x40, dataLength);
            c = CMSG_NXTHDR(&m, c);
        }
        return bytes;
    };
    writeSeed("supervised_control", "tos_ttl", control({{IPPROTO_IP, IP_TOS}, {IPPROTO_IP, IP_TTL}}, sizeof(int)));
    writeSeed("supervised_control", "pktinfo", control({{IPPROTO_IP, IP_PKTINFO}}, sizeof(in_pktinfo)));
    writeSeed("supervised_control", "ipv6", control({{IPPROTO_IPV6, IPV6_HOPLIMIT}, {IPPROTO_IPV6, IPV6_TCLASS}}, sizeof(int)));
    writeSeed("supervised_control", "mark", control({{SOL_SOCKET, SO_MARK}}, sizeof(int)));
}

// Address arguments of supervised calls: a selector byte (bit 0 IPv6 socket, bit 1 stream, bits 2-3 the call:
// connect, send, bind), then the address as the program laid it out.
void supervisedAddresses()
{
    auto seed = [](const char* name, uint8_t selector, const void* address, size_t length) {
        std::string bytes(1, char(selector));
        bytes.append(static_cast<const char*>(address), length);
        writeSeed("supervised_address", name, bytes);
    };
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(443);
    v4.sin_addr.s_addr = htonl(0xC0000209);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(443);
    v6.sin6_addr.s6_addr[10] = v6.sin6_addr.s6_addr[11] = 0xff; // ::ffff:0.0.0.0
    seed("v4_connect", 0x02, &v4, sizeof v4);
    seed("v6_connect", 0x03, &v6, sizeof v6);
    seed("v6_short_connect", 0x03, &v6, 24);
    sockaddr_in unspec = v4;
    unspec.sin_family = AF_UNSPEC;
    seed("v4_send_unspec", 0x04, &unspec, sizeof unspec);
    seed("v6_send_v4", 0x05, &v4, sizeof v4);
    seed("v6_bind", 0x0B, &v6, sizeof v6);
}

// First packets as the netfilter queue hands them to the system-wide driver.
void queuedPackets()
{
    using namespace QueuedPacketFixtures;
    auto seed = [](const char* name, const Bytes& bytes) {
        writeSeed("queued_packet", name, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    };
    seed("tcp_syn", message(ipv4(IPPROTO_TCP)));
    seed("tcp_options", message(ipv4(IPPROTO_TCP, {}, 8)));
    seed("udp_dns", message(ipv4(IPPROTO_UDP, Bytes{0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}), NF_INET_LOCAL_IN));
    seed("ipv6_hop_by_hop", message(ipv6Udp(true, Bytes{1, 2, 3})));
    seed("no_header", message(ipv4(IPPROTO_TCP), NF_INET_LOCAL_OUT, false));
    // IPv6 extension chains: every kind, long ones, fragments and the authentication header's own unit.
    seed("ipv6_every_extension",
         message(ipv6(IPPROTO_TCP, {Extension{0, 16}, Extension{60}, Extension{43, 24}, Extension{44}, Extension{51, 12},
                                    Extension{60}}),
                 NF_INET_LOCAL_IN));
    seed("ipv6_long_chain", message(ipv6(IPPROTO_TCP, destinationOptions(40)), NF_INET_LOCAL_IN));
    seed("ipv6_first_fragment", message(ipv6(IPPROTO_UDP, {Extension{44}}, Bytes{1, 2, 3})));
    seed("ipv6_later_fragment", message(ipv6(IPPROTO_UDP, {Extension{60}, Extension{44, 8, 100}}, Bytes{1, 2, 3})));
    seed("ipv6_authentication", message(ipv6(IPPROTO_UDPLITE, {Extension{51, 24}, Extension{60, 16}}, Bytes{4, 5})));
    seed("ipv6_no_next_header", message(ipv6(59, {Extension{60}}), NF_INET_LOCAL_IN));
    seed("udplite", message(ipv4(IPPROTO_UDPLITE, Bytes{6, 7})));
}

// Requests to the installer's root helper: the command, then names and values.
void shellRequests()
{
    auto frame = [](const std::vector<QByteArray>& strings) {
        QByteArray bytes;
        const quint32 count = quint32(strings.size());
        bytes.append(reinterpret_cast<const char*>(&count), sizeof count);
        for (const QByteArray& s : strings) {
            const quint32 n = quint32(s.size());
            bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
            bytes.append(s);
        }
        return bytes;
    };
    writeSeed("shell_request", "command", frame({"true"}));
    writeSeed("shell_request", "variables", frame({"/bin/rm -f \"$FILE\" 2>&1", "FILE", "/Library/Ferrowall/a b;$c"}) +
                                             frame({"systemctl enable \"$UNIT\"", "UNIT", "io.quorv.ferrowalld.service"}));
}

// Values of NetworkManager and resolved (a selector byte, then the value), and resolver configurations.
void busNetworkValues()
{
    writeSeed("bus_network_values", "ssid", QByteArray("\x00" "Caf\xc3\xa9", 6));
    writeSeed("bus_network_values", "bssid", QByteArray("\x01" "A0:b1:c2:d3:e4:f6"));
    writeSeed("bus_network_values", "server4", QByteArray("\x02\x00\xc0\x00\x02\x35", 6));
    writeSeed("bus_network_values", "server6", QByteArray("\x02\x01", 2) + QByteArray::fromHex("20010db8000000000000000000000035"));
    writeSeed("bus_network_values", "stub_conf", QByteArray("\x03nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch corp.example\n"));
}

// Rich text: the shipped licence agreement and the formatting, escapes, fields and destinations it may use.
void richTexts()
{
    QFile licence(QStringLiteral(FW_SOURCE_DIR "/installer/Resources/en.lproj/License Agreement.rtf"));
    if (licence.open(QIODevice::ReadOnly))
        writeSeed("rich_text", "licence", licence.readAll());
    writeSeed("rich_text", "formatting",
              QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1 Courier;}}{\\colortbl;\\red153\\green0\\blue51;}"
                         "\\pard\\qc\\b\\fs28 Title\\b0\\par\\pard\\sb240\\li360\\fi-180 {\\i a}{\\ul b\\ulnone c}{\\cf1 d}{\\f1 e}\\plain f\\line g\\tab h\\par}"));
    writeSeed("rich_text", "characters",
              QByteArray("{\\rtf1 caf\\'e9 \\'80 \\u8364? \\uc2\\u8220XY \\u-3913? \\~\\_\\-\\{\\}\\\\ \\emdash\\ldblquote x\\rdblquote}"));
    writeSeed("rich_text", "destinations",
              QByteArray("{\\rtf1{\\info{\\title t}}{\\*\\generator g;}{\\stylesheet{\\s0 Normal;}}{\\pict 0a0b}"
                         "see {\\field{\\*\\fldinst{HYPERLINK \"https://www.ferrowall.invalid/\"}}{\\fldrslt here}}}"));
}

// rtnetlink dump answers as a kernel sends them.
void netlinkMessages()
{
    using namespace NetlinkFixtures;
    writeSeed("netlink_messages", "links", kLoopbackLink + kDumpDone);
    writeSeed("netlink_messages", "addresses", kLoopbackIPv4Address + kEthernetIPv4Address + kLoopbackIPv6Address + kDumpDone);
    writeSeed("netlink_messages", "network", kLoopbackLink + kEthernetIPv4Address + kDefaultRoute + kRouterNeighbour);
}

// Process-event connector datagrams: an exec of a process, of a thread, a fork, two messages in one.
QByteArray processEvent(int what, pid_t pid, pid_t tgid)
{
    const std::vector<unsigned char> bytes = processevents::datagram(what, pid, tgid);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

void urlCommands()
{
    writeSeed("url_commands", "check", QByteArray("x-ferrowall-software-update:check-manually\n"));
    writeSeed("url_commands", "several", QByteArray("x:a\n\nx:b?arg=%20\nx:c"));
}

// The configuration app's command URLs: "\0" and a URL, or "\1" and the property list of an rpc argument.
void configurationCommandURLs()
{
    const auto url = [](const char* text) { return QByteArray(1, '\0') + QByteArray(text); };
    writeSeed("configuration_command_url", "show_rules",
              url("x-ferrowall-configuration:show-rules?filter=suggestedAlertTimeout&showFilterInfo=YES&showDisabled=YES"
                  "&bundleIdentifier=a+b"));
    writeSeed("configuration_command_url", "show_profile", url("x-ferrowall-configuration://show-profile?profileID=10&networkID=1"));
    writeSeed("configuration_command_url", "add_deny_rule",
              url("x-ferrowall-configuration:add-deny-rule?process=/usr/bin/nc&via=/bin/sh&destination=example.org,192.0.2.1"));
    const QVariantList entries{QVariantMap{{QStringLiteral("baseIdentifier"), 1}, {QStringLiteral("version"), 1}},
                               QVariantMap{{QStringLiteral("baseIdentifier"), 2}, {QStringLiteral("version"), 9}}};
    writeSeed("configuration_command_url", "rpc_show_rules",
              QByteArray(1, '\1') + NS::PropertyList::write(QVariantMap{{QStringLiteral("Command"), QStringLiteral("ShowRules")},
                                                                         {QStringLiteral("RulesArray"), entries}},
                                                             NS::PropertyList::Format::XML));
    writeSeed("configuration_command_url", "rpc_create_rule",
              QByteArray(1, '\1') +
                  NS::PropertyList::write(QVariantMap{{QStringLiteral("Command"), QStringLiteral("CreateRule")},
                                                      {QStringLiteral("ruleAction"), 2},
                                                      {QStringLiteral("ruleDirection"), 1},
                                                      {QStringLiteral("processOwner"), 0},
                                                      {QStringLiteral("processPath"), QStringLiteral("/usr/bin/nc")},
                                                      {QStringLiteral("destination"), QStringLiteral("example.org")}},
                                          NS::PropertyList::Format::XML));
}

void processEvents()
{
    writeSeed("process_events", "exec", processEvent(proc_event::PROC_EVENT_EXEC, 42, 42));
    writeSeed("process_events", "thread", processEvent(proc_event::PROC_EVENT_EXEC, 43, 42));
    writeSeed("process_events", "mixed",
              processEvent(proc_event::PROC_EVENT_FORK, 44, 44) + processEvent(proc_event::PROC_EVENT_EXEC, 45, 45) +
                  processEvent(proc_event::PROC_EVENT_EXIT, 45, 45));
}

// Records of perf's task-event rings, laid out as for the process events' rings (the ids and time of each
// record at its end): an exec's new name, an exit, a thread's exit, a fork, lost records.
std::string perfRecord(uint32_t type, uint16_t misc, std::vector<uint32_t> body, const char* name, uint64_t at)
{
    std::string bytes(sizeof(perf_event_header), '\0');
    auto put = [&](const void* value, size_t size) { bytes.append(static_cast<const char*>(value), size); };
    for (uint32_t value : body)
        put(&value, sizeof value);
    if (type == PERF_RECORD_EXIT)
        put(&at, sizeof at);
    if (name) {
        std::string padded(name);
        padded.resize((padded.size() + 1 + 7) & ~size_t(7), '\0');
        bytes += padded;
    }
    const uint32_t ids[2] = {body[0], body[1]};
    put(ids, sizeof ids);
    put(&at, sizeof at);
    const perf_event_header header{type, misc, uint16_t(bytes.size())};
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

void processEventRecords()
{
    writeSeed("process_event_records", "exec", perfRecord(PERF_RECORD_COMM, PERF_RECORD_MISC_COMM_EXEC, {42, 42}, "cat", 7));
    writeSeed("process_event_records", "rename", perfRecord(PERF_RECORD_COMM, 0, {42, 43}, "worker", 7));
    writeSeed("process_event_records", "exit", perfRecord(PERF_RECORD_EXIT, 0, {42, 1, 42, 1}, nullptr, 9));
    writeSeed("process_event_records", "thread_exit", perfRecord(PERF_RECORD_EXIT, 0, {42, 1, 44, 1}, nullptr, 9));
    writeSeed("process_event_records", "fork", perfRecord(PERF_RECORD_FORK, 0, {45, 42, 45, 42}, nullptr, 5));
    writeSeed("process_event_records", "lost", perfRecord(PERF_RECORD_LOST, 0, {1, 0, 3, 0}, nullptr, 5));
    // A record of the BPF source's ring: pid, kind (1 exec), time.
    std::string bpfExec(16, '\0');
    const uint32_t pidAndKind[2] = {42, 1};
    const uint64_t at = 7;
    std::memcpy(bpfExec.data(), pidAndKind, sizeof pidAndKind);
    std::memcpy(bpfExec.data() + 8, &at, sizeof at);
    writeSeed("process_event_records", "bpf_exec", bpfExec);
}

// DNS answers as servers write them: aliases, both families, every section, compression, multicast DNS.
void dnsMessages()
{
    using dnstest::Message;
    writeSeed("dns_message", "cname",
              Message(0x1234, true).question("www.example.com").cname("www.example.com", "edge.example.net")
                  .a("edge.example.net", "192.0.2.10").bytes());
    writeSeed("dns_message", "sections",
              Message(7, true).question("example.org", 28).aaaa("example.org", "2001:db8::1")
                  .a("ns.example.org", "192.0.2.2", 1, Message::Authority)
                  .a("ns.example.org", "192.0.2.3", 1, Message::Additional).bytes());
    // Names after the first point back at the question's name (offset 12).
    writeSeed("dns_message", "compressed",
              Message(9, true).question("mail.example.com").a("@12", "192.0.2.25").cname("alias@17", "mail@17").bytes());
    writeSeed("dns_message", "mdns", Message(0, true).a("printer.local", "192.168.1.20", 0x8001).bytes());
    writeSeed("dns_message", "idn",
              Message(3, true).question("xn--bcher-kva.example").a("xn--bcher-kva.example", "192.0.2.4").bytes());
}

// Update feeds (both property-list forms) and update archives (tar with gzip and bzip2, zip; the first byte
// chooses the kind for the archive target).
QByteArray updateArchive(int kind)
{
    archive* a = archive_write_new();
    if (kind == 1) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        kind == 0 ? archive_write_add_filter_gzip(a) : archive_write_add_filter_bzip2(a);
    }
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    struct Item {
        const char* name;
        mode_t type;
        const char* data;
    } items[] = {{"Ferrowall.app", AE_IFDIR, ""},
                 {"Ferrowall.app/Contents/Info.plist", AE_IFREG, "<plist><dict/></plist>"},
                 {"Ferrowall.app/Contents/Current", AE_IFLNK, "Info.plist"}};
    for (const Item& item : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, item.name);
        archive_entry_set_filetype(e, item.type);
        archive_entry_set_perm(e, 0755);
        if (item.type == AE_IFLNK)
            archive_entry_set_symlink(e, item.data);
        archive_entry_set_size(e, item.type == AE_IFREG ? la_int64_t(strlen(item.data)) : 0);
        archive_write_header(a, e);
        if (item.type == AE_IFREG)
            archive_write_data(a, item.data, strlen(item.data));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return QByteArray(1, char(kind)) + QByteArray(buffer.data(), qsizetype(used));
}

void updates()
{
    const QVariantMap entry = {{"BundleVersion", "4722"},
                               {"BundleShortVersionString", "3.8"},
                               {"InstallationObject", "Ferrowall.app"},
                               {"InstallationMechanism", "ReplaceBundle"},
                               {"DownloadURL", "https://updates.example.com/Ferrowall-3.8.tar.gz"},
                               {"DownloadPageURL", QVariantMap{{"en", "https://www.example.com/"}, {"de", "https://www.example.com/de/"}}},
                               {"ReleaseNotesURL", "https://www.example.com/notes"},
                               {"ReleaseLifecycle", "beta"},
                               {"MinimumSystemVersion", "10.9"},
                               {"MaximumSystemVersion", "10.15.7"},
                               {"MinimumBaseVersion", "3.1b2"},
                               {"DownloadSignature", "AAAA"},
                               {"SuppressAutoUpdate", "YES"}};
    const QVariantList feed = {entry, QVariantMap{{"BundleVersion", "4800"}, {"InstallationMechanism", "Installer"}}, "junk"};
    writeSeed("update_feed", "xml", NS::PropertyList::write(feed, NS::PropertyList::Format::XML));
    writeSeed("update_feed", "binary", NS::PropertyList::write(feed, NS::PropertyList::Format::Binary));
    writeSeed("update_feed", "single", NS::PropertyList::write(entry, NS::PropertyList::Format::XML));
    writeSeed("update_archive", "tar-gz", updateArchive(0));
    writeSeed("update_archive", "zip", updateArchive(1));
    writeSeed("update_archive", "tar-bz2", updateArchive(2));
}

// Socket lists in the kernel extension's record layout, and traffic histories as the monitor stores them.
void monitorRecords()
{
    auto list = [](std::initializer_list<std::pair<FWKSocketConnectionGroup, std::vector<FWKSocketConnectionEntry>>> groups) {
        QByteArray bytes;
        for (const auto& [group, entries] : groups) {
            bytes.append(reinterpret_cast<const char*>(&group), sizeof group);
            for (const auto& e : entries)
                bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
        }
        bytes.append(QByteArray(sizeof(FWKSocketConnectionGroup) + 24, '\0'));
        return bytes;
    };
    auto group = [](uint32_t socket, uint16_t protocol, uint16_t port, uint32_t count) {
        FWKSocketConnectionGroup g{};
        g.ownerPID = 501;
        g.socketIdentifier = socket;
        g.count = count;
        g.protocol = protocol;
        g.localPort = uint16_t((port >> 8) | (port << 8));
        return g;
    };
    auto entry = [](uint8_t family, uint8_t last, uint64_t rx, uint64_t tx, uint8_t flags, uint8_t state, uint8_t direction) {
        FWKSocketConnectionEntry e{};
        e.receivedBytes = rx;
        e.sentBytes = tx;
        e.ruleBaseIdentifier = 7;
        e.ruleVersion = 1;
        e.remoteAddress[0] = family == 2 ? 16 : 28;
        e.remoteAddress[1] = family;
        e.remoteAddress[3] = 0xbb;
        if (family == 2) {
            e.remoteAddress[4] = 17, e.remoteAddress[7] = last;
        } else {
            e.remoteAddress[8] = 0x20, e.remoteAddress[9] = 0x01, e.remoteAddress[23] = last;
        }
        e.pid = 501;
        e.kindFlags = flags;
        e.tcpState = state;
        e.direction = direction;
        return e;
    };
    writeSeed("monitor_socket_list", "tcp-and-udp",
              list({{group(1, 6, 50000, 2), {entry(2, 3, 0, 0, 0x14, 6, 2), entry(2, 3, 10, 5, 0x11, 6, 2)}},
                    {group(2, 17, 5353, 1), {entry(2, 7, 7, 5, 0x11, 0, 0)}}}));
    writeSeed("monitor_socket_list", "ipv6-blocked-closed",
              list({{group(3, 6, 22, 3), {entry(30, 1, 0, 0, 0x02, 7, 1), entry(30, 1, 100, 0, 0x01, 7, 1),
                                          entry(30, 1, 0, 0, 0x18, 7, 1)}},
                    {group(4, 6, 0, 0), {}}}));

    auto history = NS::make<FWMTrafficHistory>();
    writeSeed("traffic_history", "empty", history->encodedData());
    for (int second = 0; second < 130; ++second) {
        history->addTraffic(FWMDataAmounts{{second * 11, second % 7 == 0 ? 5000000000LL : 3}});
        FWMTrafficHistory::poll(NS::Date::now());
    }
    writeSeed("traffic_history", "narrow-and-wide", history->encodedData());

    // Snapshot files: an empty model, and one with two users' connections, peers with names and histories.
    writeSeed("snapshot_file", "empty", FWMConnectionsDocumentSaveContext::archiveDataModel(*FWMDataModel::create()));
    FWMDataModel::setMonitorUserID(1001);
    auto model = FWMDataModel::create();
    model->setParameter(true, QStringLiteral("RespectOtherUsersPrivacy"));
    int socket = 0;
    for (uint32_t uid : {1001u, 1002u}) {
        auto exe = model->executableLookupPath(QStringLiteral("/usr/bin/curl"), {}, 1, true);
        auto group = model->processGroupLookupUID(uid, exe, nullptr, true);
        for (const char* peer : {"17.1.2.3", "192.168.1.9", "::1"}) {
            bool created = false;
            auto address = model->DNSCache()->lookupDNSAddressFromIPAddress(FWIPAddress::addressFromDisplayString(peer), &created);
            model->DNSCache()->addNames({QStringLiteral("host%1.example.com").arg(++socket)}, 0x1, address);
            auto summary = NS::make<FWMSummaryConnection>();
            summary->setProcessGroup(group);
            summary->setAddressGroup(address->DNSGroupRef());
            summary->setProtocol(6);
            summary->setPort(443);
            summary->addTotalConnectCount(1);
            summary->addTotalTraffic(FWMDataAmounts{{1000 * socket, 10 * socket}});
            summary->addToTrafficHistory(FWMDataAmounts{{1000 * socket, 10 * socket}});
            address->releaseCreationHold();
            model->logicalConnections()->addConnection(summary);
        }
    }
    model->systemEventsHistory()->sessionDidResignActive();
    FWMTrafficHistory::poll(NS::Date::now());
    writeSeed("snapshot_file", "two-users", FWMConnectionsDocumentSaveContext::archiveDataModel(*model));
    writeSeed("snapshot_file", "two-users-private", FWMConnectionsDocumentSaveContext::archiveDataModel(*model->snapshotDuplicate()));
}

// Capture batches as the monitor's capture reads them from the kernel extension's queue: a first byte (bit 0:
// through a file), then packets (an 88-byte header and the payload) as chunks, an empty chunk ending a batch.
void capturedPackets()
{
    auto packet = [](uint32_t mode, uint8_t family, uint16_t protocol, const QByteArray& payload) {
        FWSniffedPacketHeader h{};
        h.magic = kFWSniffedPacketMagic;
        h.id = 1;
        h.socketIdent = 0x00012345;
        h.addr[0] = family == 2 ? 16 : 28;
        h.addr[1] = family;
        h.addr[2] = 0x01, h.addr[3] = 0xbb;
        if (family == 2)
            h.addr[4] = 192, h.addr[7] = 7;
        else
            h.addr[8] = 0x20, h.addr[9] = 0x01, h.addr[23] = 7;
        h.pid = 1234;
        h.protocol = protocol;
        h.mode = mode;
        return FWFuzz::chunk(std::string(reinterpret_cast<const char*>(&h), sizeof h) + payload.toStdString());
    };
    const uint32_t out = kFWSniffModeOutgoing, in = kFWSniffModeIncoming;
    const std::string endOfBatch = FWFuzz::chunk(std::string());
    const std::string tcp = packet(out | kFWSniffModeConnectEvent, 2, 6, {}) + packet(out, 2, 6, "hello") +
                            packet(in, 2, 6, "abc") + endOfBatch + packet(out | kFWSniffModeCloseEvent, 2, 6, {});
    writeSeed("captured_packets", "tcp-exchange", QByteArray("\0", 1) + QByteArray::fromStdString(tcp));
    writeSeed("captured_packets", "tcp-exchange-to-file", QByteArray("\1", 1) + QByteArray::fromStdString(tcp));
    QByteArray icmp = QByteArray::fromHex("4500001c000000004001000000000000000000000800f7ff00000000");
    const std::string mixed = packet(out, 30, 17, "query") + packet(in, 30, 17, "answer") + packet(in, 2, 1, icmp) +
                              packet(in, 2, 1, "short") + packet(out, 9, 6, "odd family");
    writeSeed("captured_packets", "udp-icmp-ipv6", QByteArray("\0", 1) + QByteArray::fromStdString(mixed));
}

} // namespace

// Insight Desk answers signed with the default salt: one per result kind, and one with a wrong digest.
void statusItemControlArguments()
{
    auto seed = [](const char* name, const QVariantList& arguments) {
        writeSeed("status_item_control", name, NS::Archiver::archivedDataWithRootObject(arguments));
    };
    const QVariant now = QVariant::fromValue(NS::Date(700000000.0));
    seed("rates", {QVariantList{0.5f, 1.0f}, QVariantList{now, NS::null()}});
    seed("numbers", {QVariantList{50.0, 1234567.0}});
    seed("blocked", {now});
    seed("captures", {QVariantList{QVariantMap{{FWStatusItemTrafficDumpIdentifierKey, QStringLiteral("a")},
                                               {FWStatusItemTrafficDumpProcessName, QStringLiteral("curl")},
                                               {FWStatusItemTrafficDumpTotalAmountsKey, QVariantList{qint64(1500), qint64(500)}},
                                               {FWStatusItemTrafficDumpFilePathKey, QStringLiteral("/tmp/a.pcap")}}}});
}

void scoutAnswers()
{
    const auto sign = [](const QByteArray& xml) {
        FWMD5Context c;
        FWMD5Init(&c);
        const QByteArray salt = FWScoutRequestSalt();
        FWMD5Update(&c, salt.constData(), size_t(salt.size()));
        FWMD5Update(&c, xml.constData(), size_t(xml.size()));
        uint8_t d[16];
        FWMD5Final(d, &c);
        return QByteArray(reinterpret_cast<const char*>(d), 16).toHex() + xml;
    };
    const auto plist = [](const QByteArray& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
    };
    writeSeed("scout_answer", "ok",
              sign(plist("<key>result</key><string>OK</string><key>description</key><string>d</string><key>rules</key>"
                         "<string>r</string><key>isPortSpecific</key><true/><key>isServerSpecific</key><false/>"
                         "<key>isProcessSpecific</key><integer>1</integer><key>isDirectionSpecific</key><real>0</real>")));
    writeSeed("scout_answer", "notfound", sign(plist("<key>result</key><string>NOTFOUND</string>")));
    writeSeed("scout_answer", "invalid", sign(plist("<key>result</key><string>INVALID</string>")));
    writeSeed("scout_answer", "bad-digest", QByteArray(32, '0') + plist("<key>result</key><string>OK</string>"));
}

// Captured frames (the first byte picks the link type: 0 cooked v2, 1 cooked v1, 2 raw IPv4, 3 raw IPv6).
void capturedFrames()
{
    const std::string dnsQuery("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03www\x07""example\x00\x00\x01\x00\x01",
                               29);
    auto be16 = [](size_t v) { return std::string{char(v >> 8), char(v & 0xff)}; };
    const std::string udp = be16(40000) + be16(53) + be16(8 + dnsQuery.size()) + be16(0) + dnsQuery;
    const std::string ipv4 = std::string("\x45\x00", 2) + be16(20 + udp.size()) + std::string("\x00\x01\x40\x00\x40\x11\x00\x00", 8) +
                             std::string("\x7f\x00\x00\x01\x7f\x4d\x01\x02", 8) + udp;
    const std::string tcp = be16(40001) + be16(53) + std::string("\x00\x00\x10\x00\x00\x00\x00\x00\x50\x18\x20\x00\x00\x00\x00\x00", 16) +
                            be16(dnsQuery.size()) + dnsQuery;
    std::string ipv6 = std::string("\x60\x00\x00\x00", 4) + be16(tcp.size()) + std::string("\x06\x40", 2);
    ipv6 += std::string(15, '\0') + "\x01" + std::string(15, '\0') + "\x01" + tcp;
    const std::string cooked2 = std::string("\x08\x00\x00\x00\x00\x00\x00\x01\x03\x04\x00\x06", 12) + std::string(8, '\0');
    const std::string cooked1 = std::string("\x00\x00\x03\x04\x00\x06", 6) + std::string(8, '\0') + std::string("\x86\xdd", 2);
    writeSeed("captured_frame", "cooked2_udp4", std::string(1, '\0') + cooked2 + ipv4);
    writeSeed("captured_frame", "cooked1_tcp6", std::string(1, '\1') + cooked1 + ipv6);
    writeSeed("captured_frame", "raw4_udp", std::string(1, '\2') + ipv4);
    writeSeed("captured_frame", "raw6_tcp", std::string(1, '\3') + ipv6);
}

// Map images as the map service sends them and as the cache keeps them (the cache's files are these, scrambled;
// the target scrambles its input itself): small pictures in the formats a service answers with.
void mapImages()
{
    QImage picture(24, 16, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 10, y * 15, 128, 255));
    for (const char* format : {"PNG", "JPEG"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        writeSeed("map_image", QByteArray(format).toLower().constData(), bytes);
    }
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    FWFuzz::quietSetUp();
    g_dir = QString::fromLocal8Bit(argv[1]);
    propertyLists();
    stringsTables();
    predicateFormats();
    archives();
    distributedObjects();
    iokit();
    ruleTables();
    commandArguments();
    launcherStacks();
    configurationArchives();
    supervisedControl();
    supervisedAddresses();
    queuedPackets();
    capturedFrames();
    netlinkMessages();
    busNetworkValues();
    processEvents();
    processEventRecords();
    urlCommands();
    configurationCommandURLs();
    shellRequests();
    richTexts();
    dnsMessages();
    updates();
    monitorRecords();
    capturedPackets();
    scoutAnswers();
    statusItemControlArguments();
    mapImages();
    return 0;
}
