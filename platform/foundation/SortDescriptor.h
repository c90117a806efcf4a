#pragma once
// Sort descriptors: a key path, a direction and a comparison, applied to values read with KVC. Arrays are
// sorted by a list of descriptors, the first deciding and the next breaking ties; the sort is stable.
//
// The comparison is named by a selector text, as stored in archives: "compare:" (the default: numbers,
// strings, dates; nil sorts before everything), "caseInsensitiveCompare:", "localizedCompare:",
// "localizedCaseInsensitiveCompare:", "localizedStandardCompare:" (numeric runs compared as numbers).
// Other selectors name comparators that code registers (registerComparator), e.g. a model's
// "comparePrecedence:". An unknown selector compares as "compare:".
//
// Keyed archiving (stored in user defaults): "NSKey" (string), "NSAscending" (bool), "NSSelector" (string).
// Decoding refuses a descriptor without a key.

#include "foundation/Number.h"
#include "foundation/Object.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

namespace NS {

// Strings compared ignoring case, with runs of digits compared by their numeric value ("B2" < "b10"), the
// way file names are ordered for people; independent of the locale's collation. Strings equal but for case
// are the same.
ComparisonResult caseInsensitiveNumericCompare(const QString& x, const QString& y);
// The same, with strings equal but for case ordered by their code units (a stable tie-break).
ComparisonResult naturalCompare(const QString& x, const QString& y);

class SortDescriptor final : public Object {
    NS_OBJECT(SortDescriptor, Object)
public:
    using Comparator = std::function<ComparisonResult(const QVariant& a, const QVariant& b)>;

    SortDescriptor() = default;
    SortDescriptor(QString key, bool ascending, QString selector = QStringLiteral("compare:"));
    static Ref<SortDescriptor> sortDescriptorWithKey(const QString& key, bool ascending,
                                                     const QString& selector = QStringLiteral("compare:"))
    {
        return make<SortDescriptor>(key, ascending, selector);
    }

    QString key() const { return m_key; }
    bool ascending() const { return m_ascending; }
    QString selector() const { return m_selector; }
    // The same descriptor in the other direction.
    Ref<SortDescriptor> reversedSortDescriptor() const { return make<SortDescriptor>(m_key, !m_ascending, m_selector); }

    // Compares the values of the key path of two objects, in the descriptor's direction.
    ComparisonResult compareObject(const QVariant& a, const QVariant& b) const;
    // Compares two values already read, in the descriptor's direction.
    ComparisonResult compareValues(const QVariant& a, const QVariant& b) const;

    // Registers a comparison for a selector text (process-wide; used by "compare..." selectors of model
    // classes, which receive the two values read by key, or the objects when the key is "self").
    static void registerComparator(const QString& selector, Comparator comparator);
    // The default comparison ("compare:").
    static ComparisonResult compareDefault(const QVariant& a, const QVariant& b);

    QString description() const override;
    bool isEqual(const Object* other) const override;
    size_t hash() const override;
    ObjectRef copy() const override { return std::const_pointer_cast<Object>(self()); }
    void encodeWithCoder(Coder& coder) const override;
    bool initWithCoder(Coder& coder) override;

private:
    QString m_key;
    bool m_ascending = true;
    QString m_selector = QStringLiteral("compare:");
};

using SortDescriptorList = std::vector<Ref<SortDescriptor>>;

// Stable sort of values by the descriptors (no descriptors: unchanged).
QVariantList sortedArrayUsingDescriptors(const QVariantList& array, const SortDescriptorList& descriptors);
ComparisonResult compareWithDescriptors(const QVariant& a, const QVariant& b, const SortDescriptorList& descriptors);

// Sort descriptor lists as stored in defaults: a keyed archive of an array of descriptors. Reading answers
// an empty list (and `error`) for data that is no such archive.
QByteArray archivedSortDescriptors(const SortDescriptorList& descriptors);
SortDescriptorList unarchivedSortDescriptors(const QByteArray& data, QString* error = nullptr);

} // namespace NS
