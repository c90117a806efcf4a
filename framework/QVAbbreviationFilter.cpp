#include "QVAbbreviationFilter.h"

#include "foundation/KeyValueCoding.h"
#include "foundation/Number.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace QVAbbreviationFilter {

std::optional<double> score(const QString& abbreviation, const QString& text)
{
    const QString a = abbreviation.toLower();
    const QString t = text.toLower();
    const qsizetype m = a.size();
    const qsizetype n = t.size();
    double result = double(n - m);
    qsizetype matched = 0;
    qsizetype previous = -1;
    for (qsizetype k = 0; k < n && matched < m; ++k) {
        if (t.at(k) != a.at(matched))
            continue;
        result += double(k - matched);
        if (previous >= 0)
            result += double(k - previous - 1);
        ++matched;
        previous = k;
    }
    if (matched < m)
        return std::nullopt;
    return result;
}

QVariantList filteredArrayUsingAbbreviation(const QVariantList& array, const QString& abbreviation, const QString& key,
                                            QVAbbreviationRankingDelegate* delegate, void* context)
{
    if (abbreviation.isEmpty())
        return array;
    struct Ranked {
        qsizetype index;
        double ranking;
    };
    std::vector<Ranked> ranked;
    std::unordered_map<const void*, size_t> byIdentity; // objects appear once, at their last occurrence
    const double count = double(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QVariant& element = array.at(i);
        const QVariant text = key.isNull() ? element : NS::valueForKey(element, key);
        const auto s = score(abbreviation, NS::stringValue(text));
        if (!s)
            continue;
        double adjustment = 1.0;
        if (delegate)
            adjustment = delegate->rankingAdjustmentForObject(element, context).value_or(1.0);
        const Ranked entry{i, double(i) + (*s + 1.0 - adjustment) * count};
        const void* identity = NS::holdsObject(element) ? NS::unwrapObject(element).get() : nullptr;
        if (identity) {
            auto it = byIdentity.find(identity);
            if (it != byIdentity.end()) {
                ranked[it->second] = entry;
                continue;
            }
            byIdentity.emplace(identity, ranked.size());
        }
        ranked.push_back(entry);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.ranking < b.ranking; });
    QVariantList out;
    out.reserve(qsizetype(ranked.size()));
    for (const Ranked& r : ranked)
        out.append(array.at(r.index));
    return out;
}

} // namespace QVAbbreviationFilter
