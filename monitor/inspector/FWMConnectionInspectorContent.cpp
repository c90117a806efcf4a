#include "FWMConnectionInspectorContent.h"

#include "FWMDNSAddress.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMDataModel.h"
#include "FWMDataSource.h"
#include "FWMExecutable.h"
#include "FWMProcessGroup.h"
#include "FWMRunLoopPerformer.h"
#include "FWMSortOrder.h"
#include "FWMSummaryConnection.h"

#include "FWFileManagerExtensions.h"
#include "FWGeneratedHelpText.h"
#include "FWIPAddress.h"
#include "FWSimulatorAppNames.h"
#include "FWTrafficMeter.h"
#include "QVBlockExtensions.h"
#include "QVDateFormatter.h"
#include "QVLocalizedString.h"
#include "QVRolloverTextStorage.h"
#include "QVRolloverToken.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "foundation/Format.h"
#include "foundation/Timer.h"

#include <QPainter>
#include <algorithm>
#include <set>

NS_DEFINE_CLASS(FWMConnectionInspectorContent, 0)


namespace {

constexpr double kRelativeDateLimit = 172800.0; // 48 hours
constexpr unsigned kDurationOptions = FWDurationBlankBetweenParts | FWDurationTwoDigitParts | FWDurationZeroPartsAfterFirst;
constexpr int kProtocolTCP = 6;
constexpr int kProtocolUDP = 17;

QString L(const char* key)
{
    return QVLocalizedStringForKey(QString::fromUtf8(key));
}

NS::Ref<NS::ParagraphStyle> lineParagraphStyle()
{
    static const NS::Ref<NS::ParagraphStyle> style = [] {
        const double x = FWMConnectionInspectorContent::tabColumnX();
        auto s = NS::ParagraphStyle::defaultParagraphStyle()->mutableParagraphStyle();
        s->setTabStops({NS::TextTab{NS::TextAlignment::Right, x - 7}, NS::TextTab{NS::TextAlignment::Left, x}});
        s->setHeadIndent(x);
        s->setParagraphSpacing(4);
        return NS::Ref<NS::ParagraphStyle>(s);
    }();
    return style;
}

// Every process group (or address group) of a connection: its own, otherwise those of its details.
template <class Get, class T>
void gatherGroups(const FWMConnection* connection, Get get, std::vector<T*>& out, std::set<T*>& seen)
{
    if (!connection)
        return;
    if (T* group = get(connection)) {
        if (seen.insert(group).second)
            out.push_back(group);
        return;
    }
    if (auto* summary = dynamic_cast<const FWMSummaryConnection*>(connection))
        for (const auto& detail : summary->details())
            gatherGroups(detail.get(), get, out, seen);
}

std::vector<FWMProcessGroup*> processGroupsOf(const FWMConnection* c)
{
    std::vector<FWMProcessGroup*> out;
    std::set<FWMProcessGroup*> seen;
    gatherGroups(c, [](const FWMConnection* x) { return x->processGroup().get(); }, out, seen);
    return out;
}

std::vector<FWMDNSGroup*> addressGroupsOf(const FWMConnection* c)
{
    std::vector<FWMDNSGroup*> out;
    std::set<FWMDNSGroup*> seen;
    gatherGroups(c, [](const FWMConnection* x) { return x->addressGroup(); }, out, seen);
    return out;
}

void gatherPorts(const FWMConnection* c, std::vector<FWMPortAndProtocol>& out)
{
    if (!c)
        return;
    if (c->protocol() >= 0) {
        FWMPortAndProtocol pair(c->port(), uint16_t(c->protocol()), 0, c->blockedConnectionsCount() != 0);
        if (std::none_of(out.begin(), out.end(), [&](const FWMPortAndProtocol& p) { return p.isEqual(&pair); }))
            out.push_back(pair);
        return;
    }
    if (auto* summary = dynamic_cast<const FWMSummaryConnection*>(c))
        for (const auto& detail : summary->details())
            gatherPorts(detail.get(), out);
}

QString placeForExecutable(const FWMExecutable& e)
{
    if (e.type() == 4)
        return FWCIOSSimulatorPrefixedName(FWSimulatorAppIdentifier(e.path()));
    QString place;
    const QString bundle = e.bundlePath();
    const qsizetype slash = bundle.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        place = bundle.left(slash);
    else if (slash == 0)
        place = QStringLiteral("/");
    if (e.type() == 3 && place.isEmpty())
        place = FWFileManagerExtensions::appWrapperPathForExecutablePath(e.path());
    return place;
}

} // namespace

FWMConnectionInspectorContent::FWMConnectionInspectorContent()
    : m_data(NS::make<FWMConnctionInspectorData>()), m_dateFormatter(NS::make<QVDateFormatter>()), m_scratch(NS::make<NS::MutableAttributedString>())
{
    m_dateFormatter->setTimeStyle(QVDateFormatter::MediumStyle);
    m_dateFormatter->setDateStyle(QVDateFormatter::LongStyle);
    QVariantMap marginAttributes = plainAttributes();
    marginAttributes.insert(NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(6)));
    for (const QString& title : sectionTitles()) {
        auto text = NS::make<FWMKeyedAttributedString>(nullptr, blocksOfSection(title),
                                                       plainAttributes());
        text->replaceBlock(QStringLiteral("topMargin"), QStringLiteral("\n\t"), marginAttributes);
        if (title == StatisticsSection)
            text->replaceBlock(QStringLiteral("bottomMargin"), QStringLiteral("\n"), marginAttributes);
        text->modified();
        m_contentCache.insert(title, text);
    }
    m_displaySummary = NS::make<FWMSummaryConnection>();
    m_reverseLookup = [](const NS::Ref<FWMDNSAddress>& address) {
        if (FWMDataSource* source = FWMDataSource::sharedInstanceIfAny())
            source->performReverseDNSLookupInBackground(address);
    };
}

FWMConnectionInspectorContent::~FWMConnectionInspectorContent()
{
    if (m_updateTimer)
        m_updateTimer->invalidate();
    observeSummary(false);
}

QStringList FWMConnectionInspectorContent::sectionTitles()
{
    return {ProcessSection, ServerSection, StatisticsSection};
}

QStringList FWMConnectionInspectorContent::blocksOfSection(const QString& title)
{
    if (title == ProcessSection)
        return {"topMargin", "where", "via", "user", "bottomMargin"};
    if (title == ServerSection)
        return {"topMargin", "servers", "hostnames", "ip addresses", "bottomMargin"};
    if (title == StatisticsSection)
        return {"topMargin", "tcp", "udp", "protocol", "traffic", "connected", "firstActivity", "lastActivity",
                "connections", "bottomMargin"};
    return {};
}

double FWMConnectionInspectorContent::tabColumnX()
{
    static const double x = QVPreferredLocalization() == QLatin1String("de") ? 90 : 80;
    return x;
}

QVariantMap FWMConnectionInspectorContent::plainAttributes()
{
    return {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(10))},
            {NS::ParagraphStyleAttributeName, NS::wrap(lineParagraphStyle())}};
}

QVariantMap FWMConnectionInspectorContent::labelAttributes()
{
    return {{NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(10))},
            {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::lightGrayColor())},
            {NS::ParagraphStyleAttributeName, NS::wrap(lineParagraphStyle())}};
}

QVariantMap FWMConnectionInspectorContent::valueAttributes()
{
    return {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(10))},
            {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::whiteColor())},
            {NS::ParagraphStyleAttributeName, NS::wrap(lineParagraphStyle())}};
}

FWMKeyedAttributedString* FWMConnectionInspectorContent::sectionText(const QString& title) const
{
    return m_contentCache.value(title).get();
}

void FWMConnectionInspectorContent::observeSummary(bool observe)
{
    if (!m_displaySummary)
        return;
    if (observe) {
        m_observedAddressGroup = m_displaySummary->addressGroupRef();
        m_observedProcessGroup = m_displaySummary->processGroup();
        m_displaySummary->fwmAddObserver(this);
        if (m_observedAddressGroup)
            m_observedAddressGroup->fwmAddObserver(this);
        if (m_observedProcessGroup)
            m_observedProcessGroup->fwmAddObserver(this);
    } else {
        m_displaySummary->fwmRemoveObserver(this);
        if (m_observedAddressGroup)
            m_observedAddressGroup->fwmRemoveObserver(this);
        if (m_observedProcessGroup)
            m_observedProcessGroup->fwmRemoveObserver(this);
        m_observedAddressGroup.reset();
        m_observedProcessGroup.reset();
    }
}

void FWMConnectionInspectorContent::setDisplaySummary(const NS::Ref<FWMSummaryConnection>& summary)
{
    if (summary && summary == m_displaySummary)
        return;
    observeSummary(false);
    m_displaySummary = summary ? summary : NS::make<FWMSummaryConnection>();
    observeSummary(true);
    updateData();
}

void FWMConnectionInspectorContent::fwmObservedObject(FWMModelObject* object, const void* change)
{
    const auto* record = static_cast<const FWMChangeRecord*>(change);
    if (object == m_displaySummary.get() && record && record->type == 0) {
        // The summary's address group was replaced: follow it.
        if (m_observedAddressGroup)
            m_observedAddressGroup->fwmRemoveObserver(this);
        m_observedAddressGroup = m_displaySummary->addressGroupRef();
        if (m_observedAddressGroup)
            m_observedAddressGroup->fwmAddObserver(this);
    }
    if (m_delayedUpdateDataScheduled)
        return;
    m_delayedUpdateDataScheduled = true;
    std::weak_ptr<NS::Object> weak = self();
    QVBlockExtensions::performOnMainQueueAfterDelay(this, 0.5, [weak] {
        if (auto strong = std::static_pointer_cast<FWMConnectionInspectorContent>(weak.lock())) {
            strong->m_delayedUpdateDataScheduled = false;
            strong->updateDataFromRunloop();
        }
    });
}

void FWMConnectionInspectorContent::updateDataFromRunloop()
{
    if (m_dataUpdateFromRunloopIsScheduled)
        return;
    m_dataUpdateFromRunloopIsScheduled = true;
    NS::ObjectRef target = self();
    FWMPerformAfterRunLoop(target, "_performUpdateDataFromRunloop", nullptr, [this] {
        m_dataUpdateFromRunloopIsScheduled = false;
        const bool changed = updateData();
        if (m_rebuildHandler)
            m_rebuildHandler(changed);
    }, false);
}

bool FWMConnectionInspectorContent::updateData()
{
    ++m_rebuildCount;
    for (auto it = m_tokenCache.cbegin(); it != m_tokenCache.cend(); ++it)
        m_unusedTokens.insert(it.key());
    updateHeaderInformation();
    bool changed = updateGeneralInformation();
    changed = updateServerInformation() || changed;
    changed = updateConnectionStatistics() || changed;
    for (const QString& key : std::as_const(m_unusedTokens))
        m_tokenCache.remove(key);
    m_unusedTokens.clear();
    if (!m_timerBasedUpdatesStarted && m_panelVisible) {
        rescheduleUpdateTimer();
        m_timerBasedUpdatesStarted = true;
    }
    return changed;
}

void FWMConnectionInspectorContent::rescheduleUpdateTimer()
{
    if (m_updateTimer)
        m_updateTimer->invalidate();
    std::weak_ptr<NS::Object> weak = self();
    m_updateTimer = NS::Timer::scheduledTimer(1.0, false, [weak](NS::Timer&) {
        if (auto strong = std::static_pointer_cast<FWMConnectionInspectorContent>(weak.lock()))
            strong->updateTimerFired();
    });
}

void FWMConnectionInspectorContent::updateTimerFired()
{
    const bool changed = updateLastActivity();
    if (changed && m_rebuildHandler)
        m_rebuildHandler(true);
    if (m_panelVisible) {
        rescheduleUpdateTimer();
    } else {
        m_timerBasedUpdatesStarted = false;
        m_updateTimer.reset();
    }
}

bool FWMConnectionInspectorContent::respectsPrivacy() const
{
    FWMDataModel* model = m_displaySummary->dataModel();
    FWMProcessGroup* group = m_displaySummary->processGroup().get();
    return model && group && group->UIDGroup() != 0 &&
           model->parameterForKey(QStringLiteral("RespectOtherUsersPrivacy")).toBool();
}

void FWMConnectionInspectorContent::updateHeaderInformation()
{
    const FWMSummaryConnection& s = *m_displaySummary;
    const auto groups = processGroupsOf(&s);
    if (groups.size() == 1) {
        m_headerAppName = s.displayedProcessName();
        if (m_headerAppName.isEmpty())
            m_headerAppName = L("Unknown Process");
        QString direction = QStringLiteral("%@");
        if (s.connectDirection() == 0)
            direction = QStringLiteral("➜ %@");
        else if (s.connectDirection() == 1)
            direction = QStringLiteral("%@ ➜");
        QString server;
        const auto addressGroups = addressGroupsOf(&s);
        if (addressGroups.size() == 1) {
            FWMDNSGroup* a = addressGroups.front();
            if (s.peerName())
                server = s.peerName()->stringValue();
            else if (a->primaryDNSName())
                server = a->primaryDNSName()->stringValue();
            else if (a->primaryDNSAddress() && a->primaryDNSAddress()->IPAddress())
                server = a->primaryDNSAddress()->IPAddress()->displayString();
        } else {
            server = NS::format(QStringLiteral("%d %@"), int(addressGroups.size()), L("Servers"));
        }
        m_headerDetails = NS::format(direction, server);
    } else {
        m_headerAppName = NS::format(QStringLiteral("%ld %@"), long(groups.size()), L("Processes"));
        m_headerDetails = groups.empty() ? QString() : L("Multiple Servers");
    }
    if (respectsPrivacy())
        m_headerDetails = L("Information Hidden");

    QImage icon;
    if (m_iconProvider) {
        if (groups.size() == 1) {
            icon = m_iconProvider(s.processGroup() ? s.processGroup().get() : groups.front());
        } else {
            QList<QImage> icons;
            for (FWMProcessGroup* group : groups)
                icons << m_iconProvider(group);
            icon = iconForProcessGroups(icons);
        }
    }
    if (icon != m_data->headerIcon())
        m_data->setHeaderIcon(icon);
    if (!m_data->headerAppName() || m_data->headerAppName()->string() != m_headerAppName)
        m_data->setHeaderAppName(NS::make<NS::AttributedString>(m_headerAppName));
    if (!m_data->headerDetails() || m_data->headerDetails()->string() != m_headerDetails)
        m_data->setHeaderDetails(NS::make<NS::AttributedString>(m_headerDetails));
}

void FWMConnectionInspectorContent::appendLabel(const QString& key)
{
    FWMAppendString(*m_scratch, NS::format(QStringLiteral("%@%@"), QVLocalizedStringForKey(key), QStringLiteral(":\t")),
                    labelAttributes());
}

void FWMConnectionInspectorContent::appendValue(const QString& text)
{
    FWMAppendString(*m_scratch, text, valueAttributes());
}

NS::Ref<QVRolloverToken> FWMConnectionInspectorContent::tokenWithKey(const QString& key, const QString& section)
{
    NS::Ref<QVRolloverToken> token = m_tokenCache.value(key);
    if (!token) {
        token = QVRolloverToken::tokenWithKey(key, m_tokenViews.value(section));
        m_tokenCache.insert(key, token);
    }
    m_unusedTokens.remove(key);
    return token;
}

void FWMConnectionInspectorContent::appendToken(const QString& key, const QString& text, const QString& section)
{
    QVariantMap attributes = valueAttributes();
    attributes.insert(QVRolloverTokenAttributeName, NS::wrap(tokenWithKey(key, section)));
    FWMAppendString(*m_scratch, text, attributes);
}

void FWMConnectionInspectorContent::replaceFromScratch(const QString& section, const QString& block)
{
    m_contentCache.value(section)->replaceBlock(block, m_scratch.get());
    FWMClearStringAndAttributes(*m_scratch);
}

void FWMConnectionInspectorContent::replaceWithNote(const QString& section, const QString& block, const QString& text,
                                                    double fontSize)
{
    const QVariantMap attributes{{NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(fontSize))},
                                 {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::colorWithCalibratedWhite(1.0, 0.4))},
                                 {NS::ParagraphStyleAttributeName, NS::wrap(lineParagraphStyle())}};
    NS::AttributedString note(text, attributes);
    m_contentCache.value(section)->replaceBlock(block, &note);
}

bool FWMConnectionInspectorContent::updateGeneralInformation()
{
    const FWMSummaryConnection& s = *m_displaySummary;
    const auto groups = processGroupsOf(&s);
    bool wroteLine = false;

    FWMProcessGroup* own = s.processGroup().get();
    if (groups.size() == 1) {
        FWMProcessGroup* group = own ? own : groups.front();
        if (const auto& e = group->primaryExecutable()) {
            const QString place = placeForExecutable(*e);
            if (!place.isEmpty()) {
                appendLabel(QStringLiteral("Where"));
                appendValue(NS::format(QStringLiteral("%@\n\t"), place));
                wroteLine = true;
            }
        }
    }
    replaceFromScratch(ProcessSection, QStringLiteral("where"));

    if (own && own->parentApplication()) {
        if (const auto via = own->viaExecutable()) {
            appendLabel(QStringLiteral("Via"));
            appendValue(NS::format(QStringLiteral("%@\n\t"), via->bundlePath().isEmpty() ? via->name() : via->bundlePath()));
            wroteLine = true;
        }
    }
    replaceFromScratch(ProcessSection, QStringLiteral("via"));

    QStringList users;
    for (FWMProcessGroup* group : groups) {
        FWMDataModel* model = group->dataModel() ? group->dataModel() : s.dataModel();
        for (uint32_t uid : group->allUIDs()) {
            const QString name = model ? model->userNameForUID(uid, 0) : NS::format(QStringLiteral("(UID %d)"), int(uid));
            if (!users.contains(name))
                users << name;
        }
    }
    std::sort(users.begin(), users.end());
    if (!users.isEmpty()) {
        appendLabel(users.size() == 1 ? QStringLiteral("User") : QStringLiteral("Users"));
        for (qsizetype i = 0; i < users.size(); ++i)
            appendValue(NS::format(i == 0 ? QStringLiteral("%@\n\t") : QStringLiteral("\t%@\n\t"), users.at(i)));
        wroteLine = true;
    }
    if (wroteLine) {
        replaceFromScratch(ProcessSection, QStringLiteral("user"));
    } else {
        FWMClearStringAndAttributes(*m_scratch);
        replaceWithNote(ProcessSection, QStringLiteral("user"),
                        NS::format(QStringLiteral("\t %@\n"), L("No information available")), 10);
    }
    return m_contentCache.value(ProcessSection)->modified();
}

bool FWMConnectionInspectorContent::updateServerInformation()
{
    const FWMSummaryConnection& s = *m_displaySummary;
    FWMKeyedAttributedString* text = m_contentCache.value(ServerSection).get();
    const NS::AttributedString empty;
    FWMDNSGroup* a = s.addressGroup();
    if (!a && s.details().size() == 1)
        a = s.details().front()->addressGroup();

    if (respectsPrivacy() || !a) {
        const QString note = respectsPrivacy()
            ? NS::format(QStringLiteral("\t %@\n"), L("Information Hidden"))
            : NS::format(QStringLiteral("\t %d %@\n"), int(addressGroupsOf(&s).size()), L("Servers"));
        replaceWithNote(ServerSection, QStringLiteral("servers"), note, 13);
        text->replaceBlock(QStringLiteral("hostnames"), &empty);
        text->replaceBlock(QStringLiteral("ip addresses"), &empty);
        return text->modified();
    }
    text->replaceBlock(QStringLiteral("servers"), &empty);

    QStringList names;
    for (const auto& name : a->allDNSNames())
        if (name && (name->lookupTypeMask() & 1))
            names << name->stringValue();
    if (!names.isEmpty()) {
        appendLabel(names.size() == 1 ? QStringLiteral("Hostname") : QStringLiteral("Hostnames"));
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (i > 0)
                appendValue(QStringLiteral("\t"));
            appendToken(NS::format(QStringLiteral("%@:%@"), QStringLiteral("host"), names.at(i)), names.at(i), ServerSection);
            appendValue(QStringLiteral("\n\t"));
        }
    }
    replaceFromScratch(ServerSection, QStringLiteral("hostnames"));

    // The value lines are written first and the label put in front, since it depends on their count.
    NS::MutableAttributedString label;
    int count = 0;
    if (a->isPlaceholder()) {
        const QString type = a->placeholderType();
        const bool undisclosed = type == QLatin1String("1 AnonymousLocalhost") ||
                                 type == QLatin1String("2 AnonymousLocalnet") ||
                                 type == QLatin1String("3 AnonymousInternet");
        appendValue(NS::format(QStringLiteral("\t%@\n\t"), L(undisclosed ? "undisclosed" : "multiple addresses")));
        count = 1;
    } else {
        for (const auto& address : a->allDNSAddresses()) {
            if (!address || !address->IPAddress())
                continue;
            const QString display = address->IPAddress()->displayString();
            QString reverse;
            for (const auto& name : address->allDNSNames())
                if (name && (name->lookupTypeMask() & 2)) {
                    reverse = name->stringValue();
                    break;
                }
            appendValue(QStringLiteral("\t"));
            const QString key = NS::format(QStringLiteral("%@:%@"), QStringLiteral("ip"), display);
            if (reverse.isEmpty()) {
                appendToken(key, display, ServerSection);
                if (m_reverseLookup)
                    m_reverseLookup(address);
            } else {
                appendToken(key, NS::format(QStringLiteral("%@ (%@)"), display, reverse), ServerSection);
            }
            appendValue(QStringLiteral("\n\t"));
            ++count;
        }
        if (count == 0)
            appendValue(NS::format(QStringLiteral("(%@)\n\t"), L("none")));
    }
    if (m_scratch->string().startsWith(QLatin1Char('\t')))
        m_scratch->deleteCharactersInRange(NS::Range{0, 1});
    FWMAppendString(label, NS::format(QStringLiteral("%@%@"), QVLocalizedStringForKey(count == 1 ? QStringLiteral("IP Address") : QStringLiteral("IP Addresses")), QStringLiteral(":\t")),
                    labelAttributes());
    m_scratch->insertAttributedString(label, 0);
    replaceFromScratch(ServerSection, QStringLiteral("ip addresses"));
    return text->modified();
}

void FWMConnectionInspectorContent::appendActivityLine(const QString& label, const std::optional<NS::Date>& date)
{
    appendLabel(label);
    if (date) {
        if (m_currentModifierFlags & OptionKeyMask) {
            appendValue(m_dateFormatter->stringFromDate(*date));
        } else {
            FWMDataModel* model = m_displaySummary->dataModel();
            appendValue(humanReadableDate(*date, model ? model->snapshotDate() : std::nullopt));
        }
    }
    appendValue(QStringLiteral("\n\t"));
}

bool FWMConnectionInspectorContent::updateLastActivity()
{
    appendActivityLine(QStringLiteral("First Activity"), m_displaySummary->firstActivityDate());
    replaceFromScratch(StatisticsSection, QStringLiteral("firstActivity"));
    appendActivityLine(QStringLiteral("Last Activity"), m_displaySummary->lastActivityDate());
    replaceFromScratch(StatisticsSection, QStringLiteral("lastActivity"));
    return m_contentCache.value(StatisticsSection)->modified();
}

bool FWMConnectionInspectorContent::setModifierFlags(uint64_t flags)
{
    if (flags == m_currentModifierFlags)
        return false;
    m_currentModifierFlags = flags;
    return updateLastActivity();
}

QString FWMConnectionInspectorContent::humanReadableDate(const NS::Date& date, const std::optional<NS::Date>& snapshotDate)
{
    const NS::Date reference = snapshotDate ? *snapshotDate : NS::Date::now();
    const double elapsed = reference.timeIntervalSinceDate(date);
    if (elapsed < kRelativeDateLimit) {
        const QString duration = FWFormatDuration({}, kDurationOptions, elapsed);
        return NS::format(snapshotDate ? L("_humanReadableTimeIntervalBeforeSnapshot %@") : L("_humanReadableTimeInterval %@"),
                          duration);
    }
    QVDateFormatter formatter;
    formatter.setDateStyle(QVDateFormatter::ShortStyle);
    formatter.setTimeStyle(QVDateFormatter::ShortStyle);
    return formatter.stringFromDate(date);
}

bool FWMConnectionInspectorContent::updateConnectionStatistics()
{
    const FWMSummaryConnection& s = *m_displaySummary;
    std::vector<FWMPortAndProtocol> pairs;
    gatherPorts(&s, pairs);
    std::sort(pairs.begin(), pairs.end(),
              [](const FWMPortAndProtocol& x, const FWMPortAndProtocol& y) { return x.compare(y) < 0; });
    std::vector<const FWMPortAndProtocol*> tcp, udp, other;
    for (const auto& p : pairs)
        (p.protocol() == kProtocolTCP ? tcp : p.protocol() == kProtocolUDP ? udp : other).push_back(&p);

    auto portLine = [&](const std::vector<const FWMPortAndProtocol*>& list, const char* one, const char* more,
                        const QString& block, const QString& protocolName) {
        if (!list.empty()) {
            appendLabel(QString::fromUtf8(list.size() == 1 ? one : more));
            for (size_t i = 0; i < list.size(); ++i) {
                if (i > 0)
                    appendValue(QStringLiteral(", "));
                const FWMPortAndProtocol& p = *list[i];
                if (protocolName.isEmpty())
                    appendToken(NS::format(QStringLiteral("%@:%@"), QStringLiteral("protocol"), p.protoString()),
                                p.protoString(), StatisticsSection);
                else
                    appendToken(NS::format(QStringLiteral("%@:") + protocolName + QStringLiteral(" %@:%d"),
                                           QStringLiteral("protocol"), QStringLiteral("port"), int(p.port())),
                                p.portString(), StatisticsSection);
            }
            appendValue(QStringLiteral("\n\t"));
        }
        replaceFromScratch(StatisticsSection, block);
    };
    portLine(tcp, "TCP Port", "TCP Ports", QStringLiteral("tcp"), QStringLiteral("TCP"));
    portLine(udp, "UDP Port", "UDP Ports", QStringLiteral("udp"), QStringLiteral("UDP"));
    portLine(other, "Protocol", "Protocols", QStringLiteral("protocol"), QString());

    const FWMDataAmounts traffic = s.totalTraffic();
    appendLabel(QStringLiteral("Total Traffic"));
    appendValue(NS::format(QStringLiteral("%@ %@, %@ %@\n\t"), FWFormatValueWithUnit(false, QStringLiteral("B"), double(traffic.bytes[1])),
                           L("up"), FWFormatValueWithUnit(false, QStringLiteral("B"), double(traffic.bytes[0])), L("down")));
    replaceFromScratch(StatisticsSection, QStringLiteral("traffic"));

    appendLabel(QStringLiteral("Connected"));
    appendValue(NS::format(QStringLiteral("%@\n\t"), L(s.isConnected() ? "yes" : "no")));
    replaceFromScratch(StatisticsSection, QStringLiteral("connected"));

    appendLabel(QStringLiteral("Connects"));
    appendValue(NS::format(QStringLiteral("%@ %@, %@ %@"), NS::format(QStringLiteral("%d"), s.totalConnectCount()),
                           L("successful"), NS::format(QStringLiteral("%d"), s.totalBlockedCount()), L("blocked")));
    replaceFromScratch(StatisticsSection, QStringLiteral("connections"));

    const bool changed = m_contentCache.value(StatisticsSection)->modified();
    return updateLastActivity() || changed;
}

QImage FWMConnectionInspectorContent::iconForProcessGroups(const QList<QImage>& icons)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (icons.size() >= 4) {
        for (int i = 0; i < 4; ++i) {
            // Unflipped: the i-th icon sits at y = 32 * (i div 2) from the bottom edge.
            const int x = 32 * (i % 2);
            const int yFromBottom = 32 * (i / 2);
            painter.drawImage(QRect(x, 64 - 32 - yFromBottom, 32, 32), icons.at(i));
        }
    } else {
        for (const QImage& icon : icons)
            painter.drawImage(QRect(0, 0, 64, 64), icon);
    }
    return image;
}
