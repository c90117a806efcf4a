#include "foundation/SortDescriptor.h"

#include "foundation/Coder.h"
#include "foundation/Date.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Null.h"
#include "foundation/Number.h"

#include <QCollator>
#include <QHash>
#include <QMutex>
#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(SortDescriptor, "NSSortDescriptor", 0)

namespace {


ComparisonResult fromInt(int c) { return c < 0 ? OrderedAscending : c > 0 ? OrderedDescending : OrderedSame; }

struct Registry {
    QMutex lock;
    QHash<QString, SortDescriptor::Comparator> comparators;
};
Registry& comparatorRegistry()
{
    static Registry* r = new Registry; // never destroyed: used by static-lifetime objects
    return *r;
}


ComparisonResult compareStrings(const QVariant& a, const QVariant& b, const QString& selector)
{
    const QString x = a.toString(), y = b.toString();
    if (selector == u"caseInsensitiveCompare:")
        return fromInt(x.compare(y, Qt::CaseInsensitive));
    if (selector == u"localizedStandardCompare:")
        return naturalCompare(x, y);
    if (selector.startsWith(QLatin1String("localized"))) {
        QCollator collator;
        collator.setCaseSensitivity(selector == u"localizedCompare:" ? Qt::CaseSensitive : Qt::CaseInsensitive);
        return fromInt(collator.compare(x, y));
    }
    return fromInt(x.compare(y));
}

// A bottom-up merge sort: stable, and well-defined (no reads outside the range) even when a registered
// comparison is not a strict weak ordering.
template <class T, class Less> void mergeSort(std::vector<T>& v, Less less)
{
    std::vector<T> buffer(v.size());
    for (size_t width = 1; width < v.size(); width *= 2) {
        for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
            const size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                buffer[k++] = less(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
            while (i < mid)
                buffer[k++] = std::move(v[i++]);
            while (j < hi)
                buffer[k++] = std::move(v[j++]);
        }
        v.swap(buffer);
    }
}

} // namespace

// Case-insensitive, with runs of digits compared by their numeric value ("B2" < "b10"), the way file names
// are ordered for people; independent of the collation the locale offers.
ComparisonResult caseInsensitiveNumericCompare(const QString& x, const QString& y)
{
    qsizetype i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (x[i].isDigit() && y[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < x.size() && x[ei].isDigit())
                ++ei;
            while (ej < y.size() && y[ej].isDigit())
                ++ej;
            qsizetype si = i, sj = j;
            while (si + 1 < ei && x[si].digitValue() == 0)
                ++si;
            while (sj + 1 < ej && y[sj].digitValue() == 0)
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? OrderedAscending : OrderedDescending;
            for (qsizetype k = 0; k < ei - si; ++k)
                if (x[si + k].digitValue() != y[sj + k].digitValue())
                    return x[si + k].digitValue() < y[sj + k].digitValue() ? OrderedAscending : OrderedDescending;
            i = ei;
            j = ej;
            continue;
        }
        const QString a = QString(x[i]).toCaseFolded(), b = QString(y[j]).toCaseFolded();
        if (a != b)
            return a.compare(b) < 0 ? OrderedAscending : OrderedDescending;
        ++i;
        ++j;
    }
    if (i < x.size() || j < y.size())
        return i < x.size() ? OrderedDescending : OrderedAscending;
    return OrderedSame;
}

ComparisonResult naturalCompare(const QString& x, const QString& y)
{
    const ComparisonResult r = caseInsensitiveNumericCompare(x, y);
    if (r != OrderedSame)
        return r;
    const int c = x.compare(y); // equal but for case: a stable tie-break
    return c < 0 ? OrderedAscending : c > 0 ? OrderedDescending : OrderedSame;
}

SortDescriptor::SortDescriptor(QString key, bool ascending, QString selector)
    : m_key(std::move(key)), m_ascending(ascending), m_selector(selector.isEmpty() ? QStringLiteral("compare:") : std::move(selector))
{
}

void SortDescriptor::registerComparator(const QString& selector, Comparator comparator)
{
    Registry& r = comparatorRegistry();
    QMutexLocker locker(&r.lock);
    if (comparator)
        r.comparators.insert(selector, std::move(comparator));
    else
        r.comparators.remove(selector);
}

ComparisonResult SortDescriptor::compareDefault(const QVariant& a, const QVariant& b)
{
    const bool aNil = isNilOrNull(a), bNil = isNilOrNull(b);
    if (aNil || bNil)
        return aNil == bNil ? OrderedSame : aNil ? OrderedAscending : OrderedDescending;
    if (isNumber(a) && isNumber(b))
        return compareNumbers(a, b);
    if (isString(a) && isString(b))
        return fromInt(a.toString().compare(b.toString()));
    if (a.metaType() == QMetaType::fromType<Date>() && b.metaType() == QMetaType::fromType<Date>()) {
        const double x = a.value<Date>().timeIntervalSinceReferenceDate(), y = b.value<Date>().timeIntervalSinceReferenceDate();
        return x < y ? OrderedAscending : x > y ? OrderedDescending : OrderedSame;
    }
    return OrderedSame;
}

ComparisonResult SortDescriptor::compareValues(const QVariant& a, const QVariant& b) const
{
    ComparisonResult r = OrderedSame;
    Comparator custom;
    if (m_selector != u"compare:") {
        Registry& reg = comparatorRegistry();
        QMutexLocker locker(&reg.lock);
        custom = reg.comparators.value(m_selector);
    }
    if (custom)
        r = custom(a, b);
    else if (m_selector != u"compare:" && isString(a) && isString(b))
        r = compareStrings(a, b, m_selector);
    else
        r = compareDefault(a, b);
    return m_ascending ? r : ComparisonResult(-int(r));
}

ComparisonResult SortDescriptor::compareObject(const QVariant& a, const QVariant& b) const
{
    auto read = [this](const QVariant& v) -> QVariant {
        if (m_key.isEmpty() || m_key == u"self" || isNilOrNull(v))
            return v;
        return NS::valueForKeyPath(v, m_key);
    };
    return compareValues(read(a), read(b));
}

QString SortDescriptor::description() const
{
    return QStringLiteral("(%1, %2, %3)").arg(m_key, m_ascending ? QStringLiteral("ascending") : QStringLiteral("descending"), m_selector);
}

bool SortDescriptor::isEqual(const Object* other) const
{
    auto o = dynamic_cast<const SortDescriptor*>(other);
    return o && o->m_key == m_key && o->m_ascending == m_ascending && o->m_selector == m_selector;
}

size_t SortDescriptor::hash() const { return qHash(m_key) ^ (m_ascending ? 1 : 0); }

void SortDescriptor::encodeWithCoder(Coder& coder) const
{
    coder.encodeObject(m_key, QStringLiteral("NSKey"));
    coder.encodeBool(m_ascending, QStringLiteral("NSAscending"));
    coder.encodeObject(m_selector, QStringLiteral("NSSelector"));
}

bool SortDescriptor::initWithCoder(Coder& coder)
{
    const QVariant key = coder.decodeObject(QStringLiteral("NSKey"));
    const QVariant selector = coder.decodeObject(QStringLiteral("NSSelector"));
    if (!isString(key) || key.toString().isEmpty())
        return false;
    if (selector.isValid() && !isString(selector))
        return false;
    m_key = key.toString();
    m_ascending = coder.decodeBool(QStringLiteral("NSAscending"));
    m_selector = selector.isValid() && !selector.toString().isEmpty() ? selector.toString() : QStringLiteral("compare:");
    return true;
}

ComparisonResult compareWithDescriptors(const QVariant& a, const QVariant& b, const SortDescriptorList& descriptors)
{
    for (const auto& d : descriptors) {
        if (!d)
            continue;
        const ComparisonResult r = d->compareObject(a, b);
        if (r != OrderedSame)
            return r;
    }
    return OrderedSame;
}

QVariantList sortedArrayUsingDescriptors(const QVariantList& array, const SortDescriptorList& descriptors)
{
    if (descriptors.empty() || array.size() < 2)
        return array;
    // Read each key once per element, then merge-sort the keys (stable, and safe with comparators that are
    // not strict weak orderings).
    struct Entry {
        qsizetype index;
        QVariantList keys;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i) {
        Entry e{i, {}};
        for (const auto& d : descriptors) {
            if (!d)
                continue;
            const QString& key = d->key();
            e.keys.append(key.isEmpty() || key == u"self" || isNilOrNull(array[i]) ? array[i] : NS::valueForKeyPath(array[i], key));
        }
        entries.push_back(std::move(e));
    }
    std::vector<const SortDescriptor*> ds;
    for (const auto& d : descriptors)
        if (d)
            ds.push_back(d.get());
    mergeSort(entries, [&](const Entry& x, const Entry& y) {
        for (size_t k = 0; k < ds.size(); ++k) {
            const ComparisonResult r = ds[k]->compareValues(x.keys[qsizetype(k)], y.keys[qsizetype(k)]);
            if (r != OrderedSame)
                return r == OrderedAscending;
        }
        return false;
    });
    QVariantList out;
    out.reserve(array.size());
    for (const Entry& e : entries)
        out.append(array[e.index]);
    return out;
}

QByteArray archivedSortDescriptors(const SortDescriptorList& descriptors)
{
    QVariantList list;
    for (const auto& d : descriptors)
        if (d)
            list.append(wrap(d));
    return KeyedArchiver::archivedDataWithRootObject(list);
}

SortDescriptorList unarchivedSortDescriptors(const QByteArray& data, QString* error)
{
    SortDescriptorList out;
    QString why;
    const QVariant root = KeyedUnarchiver::unarchivedObjectOfClasses({&SortDescriptor::classInfo()}, data, &why);
    if (root.metaType() != QMetaType::fromType<QVariantList>()) {
        if (error)
            *error = why.isEmpty() ? QStringLiteral("not an array of sort descriptors") : why;
        return out;
    }
    for (const QVariant& v : root.toList())
        if (auto d = unwrap<SortDescriptor>(v))
            out.push_back(d);
    return out;
}

} // namespace NS
