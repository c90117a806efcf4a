#include "FWCSuggestionsGroup.h"

#include "FWCDestination.h"
#include "FWCRuleSuggestions.h"
#include "FWCVersionLog.h"

#include "foundation/Date.h"
#include "foundation/Format.h"

#include <QHash>
#include <QSet>
#include <limits>

NS_DEFINE_CLASS(FWCSuggestionsGroup, 0)

namespace {

// Domain-name suffixes under which a registrable domain has three labels instead of two: 350 suffixes of
// two labels, then 5 top-level domains.
const char* const RegistrySuffixes[] = {
    "com.ac", "net.ac", "gov.ac", "org.ac", "mil.ac", "co.ae", "net.ae", "gov.ae", "ac.ae", "sch.ae", "org.ae",
    "mil.ae", "pro.ae", "name.ae", "com.af", "edu.af", "gov.af", "net.af", "org.af", "com.ag", "org.ag", "net.ag",
    "co.ag", "nom.ag", "off.ai", "com.ai", "net.ai", "org.ai", "com.al", "edu.al", "gov.al", "mil.al", "net.al",
    "org.al", "com.am", "net.am", "org.am", "ed.ao", "gv.ao", "og.ao", "co.ao", "it.ao", "com.ar", "edu.ar",
    "gob.ar", "gov.ar", "int.ar", "mil.ar", "net.ar", "org.ar", "tur.ar", "co.at", "ac.at", "gv.at", "or.at",
    "priv.at", "com.aw", "com.az", "net.az", "int.az", "gov.az", "org.az", "edu.az", "info.az", "pp.az", "mil.az",
    "name.az", "pro.az", "biz.az", "co.az", "web.ba", "org.ba", "net.ba", "edu.ba", "gov.ba", "mil.ba", "unsa.ba",
    "untz.ba", "unmo.ba", "unbi.ba", "unze.ba", "co.ba", "com.ba", "rs.ba", "co.bb", "com.bb", "net.bb", "org.bb",
    "gov.bb", "edu.bb", "info.bb", "store.bb", "tv.bb", "biz.bb", "ac.be", "com.bh", "info.bh", "cc.bh", "edu.bh",
    "biz.bh", "net.bh", "org.bh", "gov.bh", "ac.cn", "com.cn", "edu.cn", "gov.cn", "mil.cn", "net.cn", "org.cn",
    "ah.cn", "bj.cn", "cq.cn", "fj.cn", "gd.cn", "gs.cn", "gz.cn", "gx.cn", "ha.cn", "hb.cn", "he.cn", "hi.cn",
    "hk.cn", "hl.cn", "hn.cn", "jl.cn", "js.cn", "jx.cn", "ln.cn", "mo.cn", "nm.cn", "nx.cn", "qh.cn", "sc.cn",
    "sd.cn", "sh.cn", "sn.cn", "sx.cn", "tj.cn", "tw.cn", "xj.cn", "xz.cn", "yn.cn", "zj.cn", "com.es", "nom.es",
    "org.es", "gob.es", "edu.es", "ac.jp", "ad.jp", "co.jp", "ed.jp", "go.jp", "gr.jp", "lg.jp", "ne.jp", "or.jp",
    "com.mx", "net.mx", "org.mx", "edu.mx", "gob.mx", "ac.ru", "com.ru", "edu.ru", "gov.ru", "int.ru", "mil.ru",
    "net.ru", "org.ru", "pp.ru", "adygeya.ru", "bashkiria.ru", "buryatia.ru", "ulan-ude.ru", "grozny.ru", "cap.ru",
    "dagestan.ru", "nalchik.ru", "kalmykia.ru", "kchr.ru", "karelia.ru", "ptz.ru", "khakassia.ru", "komi.ru",
    "mari-el.ru", "mari.ru", "joshkar-ola.ru", "mordovia.ru", "yakutia.ru", "vladikavkaz.ru", "kazan.ru",
    "tatarstan.ru", "tuva.ru", "izhevsk.ru", "udmurtia.ru", "udm.ru", "altai.ru", "kamchatka.ru", "palana.ru",
    "khabarovsk.ru", "khv.ru", "kuban.ru", "krasnoyarsk.ru", "perm.ru", "marine.ru", "vladivostok.ru",
    "stavropol.ru", "stv.ru", "chita.ru", "amur.ru", "arkhangelsk.ru", "astrakhan.ru", "belgorod.ru", "bryansk.ru",
    "chelyabinsk.ru", "chel.ru", "ivanovo.ru", "irkutsk.ru", "koenig.ru", "kaluga.ru", "kemerovo.ru", "kirov.ru",
    "vyatka.ru", "kostroma.ru", "kurgan.ru", "kursk.ru", "lipetsk.ru", "magadan.ru", "mosreg.ru", "murmansk.ru",
    "nnov.ru", "nov.ru", "novosibirsk.ru", "nsk.ru", "omsk.ru", "orenburg.ru", "oryol.ru", "penza.ru", "pskov.ru",
    "rnd.ru", "ryazan.ru", "samara.ru", "saratov.ru", "sakhalin.ru", "yuzhno-sakhalinsk.ru", "e-burg.ru",
    "yekaterinburg.ru", "smolensk.ru", "tambov.ru", "tver.ru", "tomsk.ru", "tom.ru", "tsk.ru", "tula.ru",
    "tyumen.ru", "simbirsk.ru", "vladimir.ru", "volgograd.ru", "tsaritsyn.ru", "vologda.ru", "cbg.ru", "voronezh.ru",
    "vrn.ru", "yaroslavl.ru", "msk.ru", "spb.ru", "bir.ru", "jar.ru", "chukotka.ru", "surgut.ru", "yamal.ru",
    "amursk.ru", "baikal.ru", "cmw.ru", "fareast.ru", "jamal.ru", "kms.ru", "k-uralsk.ru", "kustanai.ru",
    "kuzbass.ru", "magnitka.ru", "mytis.ru", "nakhodka.ru", "nkz.ru", "norilsk.ru", "snz.ru", "oskol.ru",
    "pyatigorsk.ru", "rubtsovsk.ru", "syzran.ru", "tlt.ru", "vdonsk.ru", "zgrad.ru", "a.se", "b.se", "ac.se",
    "bd.se", "c.se", "d.se", "e.se", "f.se", "g.se", "h.se", "i.se", "k.se", "l.se", "m.se", "n.se", "o.se", "p.se",
    "r.se", "s.se", "t.se", "u.se", "w.se", "x.se", "y.se", "z.se", "org.se", "pp.se", "tm.se", "parti.se",
    "press.se", "au", "bd", "br", "tr", "uk", "ae.org", "ar.com", "br.com", "cn.com", "com.de", "de.com", "eu.com",
    "gb.com", "gb.net", "gr.com", "hu.com", "jpn.com", "jp.net", "kr.com", "no.com", "qc.com", "ru.com", "sa.com",
    "se.com", "se.net", "uk.com", "uk.net", "us.com", "uy.com", "za.com",
};

// The suffixes by length, built once on first use.
const QHash<qsizetype, QSet<QString>>& suffixesByLength()
{
    static const QHash<qsizetype, QSet<QString>> table = [] {
        QHash<qsizetype, QSet<QString>> t;
        for (const char* suffix : RegistrySuffixes) {
            const QString s = QString::fromLatin1(suffix);
            t[s.size()].insert(s);
        }
        return t;
    }();
    return table;
}

double dateOf(const FWCRule& rule)
{
    const QVariant value = rule.creationDate();
    if (value.metaType() == QMetaType::fromType<NS::Date>())
        return value.value<NS::Date>().timeIntervalSinceReferenceDate();
    return std::numeric_limits<double>::infinity();
}

NS::Ref<FWCRule> duplicateOf(const NS::Ref<FWCRule>& rule)
{
    return std::dynamic_pointer_cast<FWCRule>(rule->duplicate());
}

// The creation date and help text of the oldest underlying rule.
void takeDateAndHelpOfOldest(const NS::Ref<FWCRule>& suggestion)
{
    if (const NS::Ref<FWCRule> oldest = FWCSuggestionsGroup::_oldestRuleInCollection(FWCRuleUnderlyingRuleList(*suggestion))) {
        suggestion->setCreationDate(oldest->creationDate());
        suggestion->setHelpText(oldest->helpText());
    }
}

const NS::Range AllPorts{0, FWCRule::AllPortsLength};

} // namespace

NS::Ref<FWCSuggestionsGroup> FWCSuggestionsGroup::groupWithRules(const QList<NS::Ref<FWCRule>>& rules,
                                                                 qint64 grouping, qint64 ruleDetailLevel)
{
    auto group = NS::make<FWCSuggestionsGroup>();
    group->m_rules = NS::HashTable::hashTableWithOptions(NS::HashTable::StrongMemory | NS::HashTable::ObjectPersonality);
    for (const NS::Ref<FWCRule>& rule : rules)
        group->m_rules->addObject(rule);
    group->m_grouping = grouping;
    group->m_ruleDetailLevel = ruleDetailLevel;
    group->regroup();
    return group;
}

FWCSuggestionsGroup::~FWCSuggestionsGroup()
{
    // Detached without reaching for this group (it is going): each suggestion forgets it and its rules.
    if (!m_groupedSuggestions)
        return;
    for (const NS::ObjectRef& member : *m_groupedSuggestions) {
        if (auto suggestion = std::dynamic_pointer_cast<FWCRule>(member)) {
            FWCRuleSetSuggestionsGroup(*suggestion, nullptr);
            FWCRuleRemoveAllUnderlyingRules(*suggestion);
        }
    }
}

QList<NS::Ref<FWCRule>> FWCSuggestionsGroup::rules() const
{
    QList<NS::Ref<FWCRule>> list;
    if (m_rules)
        for (const NS::ObjectRef& member : *m_rules)
            list.append(std::static_pointer_cast<FWCRule>(member));
    return list;
}

QList<NS::Ref<FWCRule>> FWCSuggestionsGroup::groupedSuggestions() const
{
    QList<NS::Ref<FWCRule>> list;
    if (m_groupedSuggestions)
        for (const NS::ObjectRef& member : *m_groupedSuggestions)
            list.append(std::static_pointer_cast<FWCRule>(member));
    return list;
}

QList<NS::Ref<FWCRule>> FWCSuggestionsGroup::groupedSuggestionsForUnderlyingRules(const QList<NS::Ref<FWCRule>>& rules) const
{
    QList<NS::Ref<FWCRule>> found;
    for (const NS::Ref<FWCRule>& suggestion : groupedSuggestions()) {
        const NS::Ref<NS::HashTable> underlying = FWCRuleUnderlyingRules(*suggestion);
        if (!underlying)
            continue;
        for (const NS::Ref<FWCRule>& rule : rules) {
            if (rule && underlying->containsObject(rule)) {
                found.append(suggestion);
                break;
            }
        }
    }
    return found;
}

void FWCSuggestionsGroup::_removeAllGroupedSuggestions()
{
    for (const NS::Ref<FWCRule>& suggestion : groupedSuggestions()) {
        FWCRuleSetSuggestionsGroup(*suggestion, nullptr);
        FWCRuleRemoveAllUnderlyingRules(*suggestion);
    }
    m_groupedSuggestions = NS::HashTable::hashTableWithOptions(NS::HashTable::StrongMemory |
                                                               NS::HashTable::ObjectPointerPersonality);
}

void FWCSuggestionsGroup::_addGroupedSuggestion(const NS::Ref<FWCRule>& suggestion)
{
    m_groupedSuggestions->addObject(suggestion);
    FWCRuleSetSuggestionsGroup(*suggestion, std::static_pointer_cast<FWCSuggestionsGroup>(self()));
}

void FWCSuggestionsGroup::_removeGroupedSuggestion(const NS::Ref<FWCRule>& suggestion)
{
    m_groupedSuggestions->removeObject(suggestion);
    FWCRuleSetSuggestionsGroup(*suggestion, nullptr);
}

void FWCSuggestionsGroup::removeSuggestion(const NS::Ref<FWCRule>& suggestion)
{
    if (!suggestion || !m_groupedSuggestions || !m_groupedSuggestions->containsObject(suggestion))
        return;
    FWCRuleRemoveAllUnderlyingRules(*suggestion);
    _removeGroupedSuggestion(suggestion);
}

// --- helpers -------------------------------------------------------------------------------------------------

QString FWCSuggestionsGroup::_topDomainFromString(const QString& hostName)
{
    const qsizetype length = hostName.size();
    bool listed = false;
    const auto& table = suffixesByLength();
    for (auto it = table.constBegin(); it != table.constEnd() && !listed; ++it) {
        const qsizetype k = it.key();
        if (length < k + 2 || hostName.at(length - 1 - k) != QLatin1Char('.'))
            continue;
        listed = it.value().contains(hostName.right(k));
    }
    // Keep everything after the third-last (resp. second-last) full stop.
    qsizetype stops = listed ? 3 : 2;
    qsizetype position = length;
    while (stops > 0) {
        position = position > 0 ? hostName.lastIndexOf(QLatin1Char('.'), position - 1) : -1;
        if (position < 0)
            return hostName;
        --stops;
    }
    return hostName.mid(position + 1);
}

NS::Ref<FWCRule> FWCSuggestionsGroup::_suggestionTemplateFromRule(const NS::Ref<FWCRule>& rule)
{
    NS::Ref<FWCRule> suggestion = duplicateOf(rule);
    if (!suggestion)
        return nullptr;
    suggestion->setApproved(true);
    suggestion->setProtocol(0);
    suggestion->setCreationDate(QVariant::fromValue(NS::Date::now()));
    return suggestion;
}

NS::Ref<FWCRule> FWCSuggestionsGroup::_oldestRuleInCollection(const QList<NS::Ref<FWCRule>>& rules)
{
    NS::Ref<FWCRule> oldest;
    double oldestDate = 0;
    for (const NS::Ref<FWCRule>& rule : rules) {
        if (!rule)
            continue;
        const double date = dateOf(*rule);
        if (!oldest || date < oldestDate) {
            oldest = rule;
            oldestDate = date;
        }
    }
    return oldest;
}

bool FWCSuggestionsGroup::_useDestinationAsKeyForRule(const FWCRule& rule)
{
    const auto destination = std::dynamic_pointer_cast<FWCDestination>(rule.destination());
    const qint64 type = destination ? destination->type() : FWCDestinationTypeAny;
    return type == FWCDestinationTypeDomain || type == FWCDestinationTypeHosts || type == FWCDestinationTypeAddresses;
}

QString FWCSuggestionsGroup::_destinationForRule(const FWCRule& rule, bool truncateHostnameToDomain)
{
    const auto destination = std::dynamic_pointer_cast<FWCDestination>(rule.destination());
    if (!destination)
        return QString();
    switch (destination->type()) {
    case FWCDestinationTypeDomain:
    case FWCDestinationTypeHosts: {
        const QStringList names = destination->names();
        if (names.isEmpty() || names.first().isEmpty())
            return QString();
        if (destination->type() == FWCDestinationTypeHosts && truncateHostnameToDomain)
            return _topDomainFromString(names.first());
        return names.first();
    }
    case FWCDestinationTypeAddresses:
        return destination->addressDisplayString();
    default:
        return QString();
    }
}

std::optional<QString> FWCSuggestionsGroup::processKeyForRule(const FWCRule& rule)
{
    const QString path = rule.processPath();
    if (path.isEmpty())
        return std::nullopt;
    const QString via = rule.viaProcessPath();
    return via.isEmpty() ? path : QStringLiteral("%1 via %2").arg(path, via);
}

// --- regrouping ----------------------------------------------------------------------------------------------

void FWCSuggestionsGroup::regroup()
{
    _removeAllGroupedSuggestions();
    if (!m_rules || m_rules->count() == 0)
        return;
    if (m_grouping == GroupingBySummary) {
        groupBySummary();
        return;
    }
    if (m_grouping < GroupingByProcess || m_grouping > GroupingByProcessAndDomain)
        return;
    // The rules of each process key, in the order the rules are held; the keys in the order first met.
    QHash<QString, qsizetype> indexOfKey;
    QList<QList<NS::Ref<FWCRule>>> lists;
    for (const NS::Ref<FWCRule>& rule : rules()) {
        const std::optional<QString> key = processKeyForRule(*rule);
        // A key no path can give: the rules without a process path share it.
        const QString slot = key ? QStringLiteral("P") + *key : QString();
        auto it = indexOfKey.constFind(slot);
        if (it == indexOfKey.constEnd()) {
            it = indexOfKey.insert(slot, lists.size());
            lists.append(QList<NS::Ref<FWCRule>>());
        }
        lists[*it].append(rule);
    }
    switch (m_grouping) {
    case GroupingByProcess:
        groupByProcess(lists);
        break;
    case GroupingByProcessAndPortRange:
        groupByPortRange(lists);
        break;
    case GroupingByProcessAndDestination:
        _addSuggestionsForRulesByProcessPaths(lists, FWCDestinationTypeHosts);
        break;
    case GroupingByProcessAndDomain:
        _addSuggestionsForRulesByProcessPaths(lists, FWCDestinationTypeDomain);
        break;
    default:
        break;
    }
}

void FWCSuggestionsGroup::groupBySummary()
{
    QHash<QString, NS::Ref<FWCRule>> entries;
    for (const NS::Ref<FWCRule>& rule : rules()) {
        NS::Ref<FWCRule> simplified = duplicateOf(rule);
        if (!simplified)
            continue;
        if (m_ruleDetailLevel == 2) {
            simplified->setProtocol(0);
        } else if (m_ruleDetailLevel == 3) {
            simplified->setPortRange(AllPorts);
            simplified->setProtocol(0);
        }
        const QString key = simplified->summary();
        NS::Ref<FWCRule> entry = entries.value(key);
        if (!entry) {
            entry = simplified;
            entries.insert(key, entry);
        } else if (dateOf(*entry) > dateOf(*simplified)) {
            // The older suggestion stands for the group from now on, with everything the newer stood for.
            _removeGroupedSuggestion(entry);
            FWCRuleSetUnderlyingRules(*simplified, FWCRuleUnderlyingRuleList(*entry));
            FWCRuleRemoveAllUnderlyingRules(*entry);
            entry = simplified;
            entries.insert(key, entry);
        }
        FWCRuleAddUnderlyingRule(*entry, rule);
        _addGroupedSuggestion(entry);
    }
}

void FWCSuggestionsGroup::groupByProcess(const QList<QList<NS::Ref<FWCRule>>>& lists)
{
    for (const QList<NS::Ref<FWCRule>>& list : lists) {
        NS::Ref<FWCRule> suggestion = _suggestionTemplateFromRule(list.first());
        if (!suggestion)
            continue;
        suggestion->setDestination(FWCDestination::destinationWithType(FWCDestinationTypeAny));
        suggestion->setPortRange(AllPorts);
        FWCRuleAddUnderlyingRules(*suggestion, list);
        takeDateAndHelpOfOldest(suggestion);
        _addGroupedSuggestion(suggestion);
    }
}

void FWCSuggestionsGroup::groupByPortRange(const QList<QList<NS::Ref<FWCRule>>>& lists)
{
    for (const QList<NS::Ref<FWCRule>>& list : lists) {
        QHash<QPair<quint64, quint64>, NS::Ref<FWCRule>> byRange;
        QList<NS::Ref<FWCRule>> made;
        for (const NS::Ref<FWCRule>& rule : list) {
            const NS::Range range = rule->portRange();
            const QPair<quint64, quint64> key{range.location, range.length};
            NS::Ref<FWCRule> suggestion = byRange.value(key);
            if (!suggestion) {
                suggestion = _suggestionTemplateFromRule(rule);
                if (!suggestion)
                    continue;
                suggestion->setDestination(FWCDestination::destinationWithType(FWCDestinationTypeAny));
                byRange.insert(key, suggestion);
                made.append(suggestion);
            }
            FWCRuleAddUnderlyingRule(*suggestion, rule);
        }
        for (const NS::Ref<FWCRule>& suggestion : made) {
            takeDateAndHelpOfOldest(suggestion);
            _addGroupedSuggestion(suggestion);
        }
    }
}

void FWCSuggestionsGroup::_addSuggestionsForRulesByProcessPaths(const QList<QList<NS::Ref<FWCRule>>>& lists,
                                                                qint64 destinationType)
{
    if (destinationType != FWCDestinationTypeHosts && destinationType != FWCDestinationTypeDomain)
        return;
    const bool byDomain = destinationType == FWCDestinationTypeDomain;
    for (const QList<NS::Ref<FWCRule>>& list : lists) {
        QHash<QString, NS::Ref<FWCRule>> entries;
        QList<NS::Ref<FWCRule>> made;
        for (const NS::Ref<FWCRule>& rule : list) {
            // Names and addresses by their text; every other kind of destination by its number.
            QString key, name;
            if (_useDestinationAsKeyForRule(*rule)) {
                name = _destinationForRule(*rule, byDomain);
                if (name.isNull()) {
                    FWCLogWithVersion(NS::format("%s Skipping rule because no suitable host/domain was found: %@",
                                                 "-[FWCSuggestionsGroup _addSuggestionsForRulesByProcessPaths:forDestinationType:]",
                                                 rule->description()));
                    continue;
                }
                key = QStringLiteral("T") + name;
            } else {
                const auto destination = std::dynamic_pointer_cast<FWCDestination>(rule->destination());
                key = QStringLiteral("K%1").arg(destination ? qint64(destination->type()) : qint64(FWCDestinationTypeAny));
            }
            NS::Ref<FWCRule> suggestion = entries.value(key);
            if (!suggestion) {
                suggestion = _suggestionTemplateFromRule(rule);
                if (!suggestion)
                    continue;
                suggestion->setPortRange(AllPorts);
                const auto destination = std::dynamic_pointer_cast<FWCDestination>(suggestion->destination());
                if (byDomain && !name.isNull() && destination && destination->type() != FWCDestinationTypeAddresses)
                    suggestion->setDestination(FWCDestination::destinationWithDomainNames({name}));
                entries.insert(key, suggestion);
                made.append(suggestion);
                _addGroupedSuggestion(suggestion);
            }
            FWCRuleAddUnderlyingRule(*suggestion, rule);
        }
        for (const NS::Ref<FWCRule>& suggestion : made)
            takeDateAndHelpOfOldest(suggestion);
    }
}
