#include "FWCNetworkTriggerSearch.h"
#include "FWCWindowTexts.h"

#include "QVNibLocalization.h"
#include "QVLocalizedString.h"

#include <algorithm>
#include <memory>

namespace {


class SearchPredicate : public NS::Predicate {
public:
    SearchPredicate(const FWCNetworkTriggerSearch* search, std::vector<FWCNetworkTriggerSearch::Word> words)
        : m_search(search), m_words(std::move(words))
    {
    }
    bool evaluateWithObject(const QVariant& object) const override
    {
        return m_search->matches(NS::unwrap<FWCNetworkTrigger>(object), m_words);
    }
    QString predicateFormat() const override { return QStringLiteral("networkTriggerSearch"); }

private:
    const FWCNetworkTriggerSearch* m_search;
    std::vector<FWCNetworkTriggerSearch::Word> m_words;
};

} // namespace

QString FWCFoldedSearchText(const QString& text)
{
    bool ascii = true;
    for (QChar c : text)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return text.toLower();
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing)
            stripped += c;
    return stripped.toCaseFolded();
}

FWCNetworkTriggerSearch::FWCNetworkTriggerSearch()
{
    const std::pair<const char*, Kind> keys[] = {
        {"nameSearchToken", NameKind}, {"profileSearchToken", ProfileKind}, {"typeSearchToken", TypeKind}};
    for (const auto& [key, kind] : keys) {
        const QString token = QVLocalizedStringFromTable(QString::fromLatin1(key), FWCNetworksWindowTable);
        m_tokenStrings << token;
        m_tokens.insert(FWCFoldedSearchText(token), kind);
    }
}

QString FWCNetworkTriggerSearch::tokenForKind(Kind kind) const
{
    return kind >= NameKind && kind <= TypeKind ? m_tokenStrings.value(kind) : QString();
}

std::vector<FWCNetworkTriggerSearch::MenuItem> FWCNetworkTriggerSearch::searchMenuTemplate() const
{
    const QString name = tokenForKind(NameKind) + u':';
    const QString type = tokenForKind(TypeKind) + u':';
    const QString profile = tokenForKind(ProfileKind) + u':';
    std::vector<MenuItem> items{{QStringLiteral("Search Name"), name},
                                {QStringLiteral("Search Type"), type},
                                {QStringLiteral("Search Profile"), profile},
                                {QString(), QString()}};
    for (const char* kind : {"VPN", "Wi-Fi", "Ethernet", "FireWire", "Bluetooth"}) {
        const QString key = QString::fromLatin1(kind);
        items.push_back({QStringLiteral("Type: ") + key, type + QVLocalizedStringFromTable(key, FWCNetworksWindowTable)});
    }
    return items;
}

QString FWCNetworkTriggerSearch::searchTextForTrigger(const FWCNetworkTrigger& trigger) const
{
    QString name = trigger.displayName();
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.isSpace(); }))
        name = u'"' + name + u'"';
    return tokenForKind(NameKind) + u':' + name;
}

std::vector<FWCNetworkTriggerSearch::Word>
FWCNetworkTriggerSearch::wordsForParsedString(const std::vector<NS::Ref<QVSearchTokenData>>& parsed) const
{
    std::vector<Word> words;
    for (const NS::Ref<QVSearchTokenData>& entry : parsed) {
        if (!entry)
            continue;
        Word word;
        word.value = FWCFoldedSearchText(entry->value());
        if (word.value.isEmpty())
            continue;
        if (!entry->token().isNull())
            word.kind = m_tokens.value(FWCFoldedSearchText(entry->token()), AnyKind);
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<FWCNetworkTriggerSearch::Word> FWCNetworkTriggerSearch::wordsForString(const QString& text) const
{
    return wordsForParsedString(QVSearchTokenData::parse(text, m_tokenStrings));
}

const FWCNetworkTriggerSearch::Fields& FWCNetworkTriggerSearch::fieldsOf(const NS::Ref<FWCNetworkTrigger>& trigger) const
{
    auto it = m_fields.find(trigger.get());
    if (it != m_fields.end())
        return *it;
    Fields fields;
    fields.trigger = trigger;
    fields.name = FWCFoldedSearchText(trigger->displayName());
    const NS::Ref<FWCProfileSwitchingBehavior> behavior = trigger->profileSwitchingBehavior();
    if (const NS::Ref<FWCProfile> profile = behavior ? behavior->profile() : nullptr) {
        fields.hasProfile = true;
        fields.profile = FWCFoldedSearchText(profile->name());
    }
    const NS::Ref<FWNetworkSignature> signature = trigger->networkSignature();
    const QString interfaceName = signature ? signature->interfaceName() : QString();
    if (!interfaceName.isEmpty())
        fields.type = FWCFoldedSearchText(QVLocalizedText(interfaceName, FWCNetworksWindowTable, nullptr));
    return *m_fields.insert(trigger.get(), std::move(fields));
}

bool FWCNetworkTriggerSearch::matches(const NS::Ref<FWCNetworkTrigger>& trigger, const std::vector<Word>& words) const
{
    if (!trigger)
        return false;
    if (words.empty())
        return true;
    const Fields& fields = fieldsOf(trigger);
    for (const Word& word : words) {
        const bool inName = (word.kind == NameKind || word.kind == AnyKind) && fields.name.contains(word.value);
        if (inName)
            continue;
        if ((word.kind == ProfileKind || word.kind == AnyKind) && fields.hasProfile && fields.profile.contains(word.value))
            continue;
        if ((word.kind == TypeKind || word.kind == AnyKind) && fields.type.contains(word.value))
            continue;
        return false;
    }
    return true;
}

QList<NS::Ref<FWCNetworkTrigger>> FWCNetworkTriggerSearch::filter(const QList<NS::Ref<FWCNetworkTrigger>>& triggers,
                                                                 const std::vector<Word>& words) const
{
    QList<NS::Ref<FWCNetworkTrigger>> result;
    for (const NS::Ref<FWCNetworkTrigger>& trigger : triggers)
        if (matches(trigger, words))
            result.append(trigger);
    return result;
}

NS::Ref<NS::Predicate> FWCNetworkTriggerSearch::filterPredicate(const std::vector<Word>& words) const
{
    if (words.empty())
        return nullptr;
    return std::make_shared<SearchPredicate>(this, words);
}
