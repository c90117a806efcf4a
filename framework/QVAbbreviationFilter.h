#pragma once
// Search as you type: the elements of a list whose text holds the letters of an abbreviation in order, best
// first. The score counts the unmatched letters before each match, the gaps between matches and the letters
// left over; a delegate may adjust each element's ranking.

#include <QString>
#include <QVariantList>
#include <optional>

class QVAbbreviationRankingDelegate {
public:
    virtual ~QVAbbreviationRankingDelegate() = default;
    // Subtracted from the element's score; nullopt: not answered (the adjustment is then 1.0).
    virtual std::optional<double> rankingAdjustmentForObject(const QVariant& object, void* context)
    {
        (void)object;
        (void)context;
        return std::nullopt;
    }
};

namespace QVAbbreviationFilter {

// The score of `text` for `abbreviation` (both compared in lower case as UTF-16 units); nullopt when not
// every letter of the abbreviation is found in order.
std::optional<double> score(const QString& abbreviation, const QString& text);

// Elements whose string (the element itself for a null key, else its value for the key) matches, in ascending
// order of ranking value (index + (score + 1 - adjustment) * count). An empty abbreviation answers the list
// unchanged. An object standing twice is listed once, ranked by its last occurrence.
QVariantList filteredArrayUsingAbbreviation(const QVariantList& array, const QString& abbreviation,
                                            const QString& key = QString(),
                                            QVAbbreviationRankingDelegate* delegate = nullptr, void* context = nullptr);

} // namespace QVAbbreviationFilter
