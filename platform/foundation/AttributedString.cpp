#include "foundation/AttributedString.h"

#include "foundation/Exception.h"

#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(AttributedString, "NSAttributedString", 0)
NS_DEFINE_CLASS_NAMED(MutableAttributedString, "NSMutableAttributedString", 0)

bool attributesEqual(const QVariantMap& a, const QVariantMap& b)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.constBegin(), jt = b.constBegin(); it != a.constEnd(); ++it, ++jt) {
        if (it.key() != jt.key())
            return false;
        const bool objA = holdsObject(it.value()), objB = holdsObject(jt.value());
        if (objA || objB) {
            if (!(objA && objB) || !NS::isEqual(unwrapObject(it.value()), unwrapObject(jt.value())))
                return false;
        } else if (it.value() != jt.value()) {
            return false;
        }
    }
    return true;
}

AttributedString::AttributedString(const QString& string, const QVariantMap& attributes) : m_string(string)
{
    if (!string.isEmpty())
        m_runs.push_back({quint64(string.size()), attributes});
}

void AttributedString::checkIndex(quint64 index, const char* method) const
{
    if (index >= length())
        Exception::raise(RangeException, QStringLiteral("NSMutableRLEArray %1: index %2 out of bounds (length %3)")
                                             .arg(QString::fromLatin1(method))
                                             .arg(index)
                                             .arg(length()));
}

void AttributedString::checkRange(Range range, const char* method) const
{
    if (range.location > length() || range.length > length() - range.location)
        Exception::raise(RangeException, QStringLiteral("%1: range {%2, %3} out of bounds; string length %4")
                                             .arg(QString::fromLatin1(method))
                                             .arg(range.location)
                                             .arg(range.length)
                                             .arg(length()));
}

size_t AttributedString::runIndexAt(quint64 index, quint64* runStart) const
{
    quint64 start = 0;
    for (size_t i = 0; i < m_runs.size(); ++i) {
        if (index < start + m_runs[i].length) {
            if (runStart)
                *runStart = start;
            return i;
        }
        start += m_runs[i].length;
    }
    if (runStart)
        *runStart = start;
    return m_runs.size();
}

QVariantMap AttributedString::attributesAtIndex(quint64 index, Range* effectiveRange) const
{
    checkIndex(index, "attributesAtIndex");
    quint64 start = 0;
    const size_t i = runIndexAt(index, &start);
    if (effectiveRange)
        *effectiveRange = Range{start, m_runs[i].length};
    return m_runs[i].attributes;
}

QVariantMap AttributedString::attributesAtIndex(quint64 index, Range* longest, Range limit) const
{
    checkIndex(index, "attributesAtIndex:longestEffectiveRange:inRange:");
    checkRange(limit, "attributesAtIndex:longestEffectiveRange:inRange:");
    quint64 start = 0;
    const size_t i = runIndexAt(index, &start);
    // Runs are merged, so the run is already the longest range; it is only clipped to the limit.
    if (longest) {
        const Range r = intersectionRange(Range{start, m_runs[i].length}, limit);
        *longest = locationInRange(index, limit) ? r : Range{index, 0};
    }
    return m_runs[i].attributes;
}

QVariant AttributedString::attributeAtIndex(const QString& name, quint64 index, Range* effectiveRange) const
{
    checkIndex(index, "attribute:atIndex:effectiveRange:");
    quint64 start = 0;
    const size_t i = runIndexAt(index, &start);
    if (effectiveRange)
        *effectiveRange = Range{start, m_runs[i].length};
    return m_runs[i].attributes.value(name);
}

QVariant AttributedString::attributeAtIndex(const QString& name, quint64 index, Range* longest, Range limit) const
{
    checkIndex(index, "attribute:atIndex:longestEffectiveRange:inRange:");
    checkRange(limit, "attribute:atIndex:longestEffectiveRange:inRange:");
    quint64 start = 0;
    const size_t i = runIndexAt(index, &start);
    const QVariant value = m_runs[i].attributes.value(name);
    if (longest) {
        auto same = [&](size_t k) {
            const QVariant v = m_runs[k].attributes.value(name);
            return attributesEqual({{name, v}}, {{name, value}}) && (v.isValid() == value.isValid());
        };
        quint64 lo = start, hi = start + m_runs[i].length;
        for (size_t k = i; k > 0 && lo > limit.location && same(k - 1); --k)
            lo -= m_runs[k - 1].length;
        for (size_t k = i + 1; k < m_runs.size() && hi < maxRange(limit) && same(k); ++k)
            hi += m_runs[k].length;
        *longest = intersectionRange(Range{lo, hi - lo}, limit);
    }
    return value;
}

Ref<AttributedString> AttributedString::attributedSubstringFromRange(Range range) const
{
    checkRange(range, "attributedSubstringFromRange:");
    auto out = make<AttributedString>();
    out->m_string = m_string.mid(qsizetype(range.location), qsizetype(range.length));
    quint64 start = 0;
    for (const Run& run : m_runs) {
        const Range piece = intersectionRange(Range{start, run.length}, range);
        if (piece.length > 0)
            out->m_runs.push_back({piece.length, run.attributes});
        start += run.length;
    }
    return out;
}

bool AttributedString::isEqualToAttributedString(const AttributedString& other) const
{
    if (m_string != other.m_string || m_runs.size() != other.m_runs.size())
        return false;
    for (size_t i = 0; i < m_runs.size(); ++i)
        if (m_runs[i].length != other.m_runs[i].length || !attributesEqual(m_runs[i].attributes, other.m_runs[i].attributes))
            return false;
    return true;
}

void AttributedString::enumerateAttributesInRange(Range range, unsigned options,
                                                  const std::function<void(const QVariantMap&, Range, bool*)>& block) const
{
    checkRange(range, "enumerateAttributesInRange:options:usingBlock:");
    std::vector<std::pair<Range, const QVariantMap*>> pieces;
    quint64 start = 0;
    for (const Run& run : m_runs) {
        const Range piece = intersectionRange(Range{start, run.length}, range);
        if (piece.length > 0)
            pieces.emplace_back(piece, &run.attributes);
        start += run.length;
    }
    if (options & AttributedStringEnumerationReverse)
        std::reverse(pieces.begin(), pieces.end());
    bool stop = false;
    for (auto& [r, attrs] : pieces) {
        const QVariantMap copy = *attrs; // the block may mutate a mutable receiver
        block(copy, r, &stop);
        if (stop)
            break;
    }
}

void AttributedString::enumerateAttribute(const QString& name, Range range, unsigned options,
                                          const std::function<void(const QVariant&, Range, bool*)>& block) const
{
    checkRange(range, "enumerateAttribute:inRange:options:usingBlock:");
    std::vector<std::pair<Range, QVariant>> pieces;
    quint64 start = 0;
    for (const Run& run : m_runs) {
        const Range piece = intersectionRange(Range{start, run.length}, range);
        start += run.length;
        if (piece.length == 0)
            continue;
        const QVariant v = run.attributes.value(name);
        if (!pieces.empty() && maxRange(pieces.back().first) == piece.location &&
            attributesEqual({{name, pieces.back().second}}, {{name, v}}) && pieces.back().second.isValid() == v.isValid())
            pieces.back().first.length += piece.length;
        else
            pieces.emplace_back(piece, v);
    }
    if (options & AttributedStringEnumerationReverse)
        std::reverse(pieces.begin(), pieces.end());
    bool stop = false;
    for (auto& [r, v] : pieces) {
        block(v, r, &stop);
        if (stop)
            break;
    }
}

bool AttributedString::isEqual(const Object* other) const
{
    auto* o = dynamic_cast<const AttributedString*>(other);
    return o && isEqualToAttributedString(*o);
}

size_t AttributedString::hash() const { return qHash(m_string); }

ObjectRef AttributedString::copy() const
{
    if (isMemberOfClass(AttributedString::classInfo()) && !weak_from_this().expired())
        return std::const_pointer_cast<Object>(self());
    auto out = make<AttributedString>();
    out->m_string = m_string;
    out->m_runs = m_runs;
    return out;
}

ObjectRef AttributedString::mutableCopy() const { return make<MutableAttributedString>(*this); }

QString AttributedString::description() const
{
    QString out;
    quint64 start = 0;
    for (const Run& run : m_runs) {
        out += m_string.mid(qsizetype(start), qsizetype(run.length)) + QStringLiteral("{");
        for (auto it = run.attributes.constBegin(); it != run.attributes.constEnd(); ++it) {
            const QString value = holdsObject(it.value()) && unwrapObject(it.value()) ? unwrapObject(it.value())->description()
                                                                                      : it.value().toString();
            out += QStringLiteral("\n    %1 = %2;").arg(it.key(), value);
        }
        out += QStringLiteral("\n}");
        start += run.length;
    }
    return out;
}

// --- mutable ---------------------------------------------------------------------------------------------------------

MutableAttributedString::MutableAttributedString(const AttributedString& other)
{
    m_string = other.string();
    m_runs = other.runs();
}

ObjectRef MutableAttributedString::copy() const
{
    auto out = make<AttributedString>();
    static_cast<AttributedString&>(*out) = static_cast<const AttributedString&>(*this);
    return out;
}

size_t MutableAttributedString::splitAt(quint64 index)
{
    quint64 start = 0;
    for (size_t i = 0; i < m_runs.size(); ++i) {
        if (index == start)
            return i;
        if (index < start + m_runs[i].length) {
            const quint64 head = index - start;
            Run tail{m_runs[i].length - head, m_runs[i].attributes};
            m_runs[i].length = head;
            m_runs.insert(m_runs.begin() + long(i) + 1, tail);
            return i + 1;
        }
        start += m_runs[i].length;
    }
    return m_runs.size();
}

void MutableAttributedString::mergeRuns()
{
    std::vector<Run> merged;
    for (Run& run : m_runs) {
        if (run.length == 0)
            continue;
        if (!merged.empty() && attributesEqual(merged.back().attributes, run.attributes))
            merged.back().length += run.length;
        else
            merged.push_back(std::move(run));
    }
    m_runs = std::move(merged);
}

template <class F> void MutableAttributedString::mutateRuns(Range range, F&& f)
{
    if (range.length == 0)
        return;
    const size_t first = splitAt(range.location);
    const size_t last = splitAt(maxRange(range));
    for (size_t i = first; i < last; ++i)
        f(m_runs[i].attributes);
    mergeRuns();
}

void MutableAttributedString::replaceCharactersInRange(Range range, const QString& string)
{
    checkRange(range, "replaceCharactersInRange:withString:");
    QVariantMap attrs;
    if (range.length > 0)
        attrs = attributesAtIndex(range.location);
    else if (range.location > 0)
        attrs = attributesAtIndex(range.location - 1);
    else if (length() > 0)
        attrs = attributesAtIndex(0);
    replaceCharactersInRange(range, AttributedString(string, attrs));
}

void MutableAttributedString::replaceCharactersInRange(Range range, const AttributedString& string)
{
    checkRange(range, "replaceCharactersInRange:withAttributedString:");
    const std::vector<Run> inserted = string.runs(); // copy first: `string` may be this
    const QString text = string.string();
    const size_t first = splitAt(range.location);
    const size_t last = splitAt(maxRange(range));
    m_runs.erase(m_runs.begin() + long(first), m_runs.begin() + long(last));
    m_runs.insert(m_runs.begin() + long(first), inserted.begin(), inserted.end());
    m_string.replace(qsizetype(range.location), qsizetype(range.length), text);
    mergeRuns();
}

void MutableAttributedString::insertAttributedString(const AttributedString& string, quint64 index)
{
    if (index > length())
        Exception::raise(RangeException, QStringLiteral("insertAttributedString:atIndex: index %1 out of bounds; string length %2")
                                             .arg(index)
                                             .arg(length()));
    replaceCharactersInRange(Range{index, 0}, string);
}

void MutableAttributedString::appendAttributedString(const AttributedString& string)
{
    replaceCharactersInRange(Range{length(), 0}, string);
}

void MutableAttributedString::deleteCharactersInRange(Range range)
{
    replaceCharactersInRange(range, AttributedString());
}

void MutableAttributedString::setAttributedString(const AttributedString& string)
{
    replaceCharactersInRange(Range{0, length()}, string);
}

void MutableAttributedString::setAttributes(const QVariantMap& attributes, Range range)
{
    checkRange(range, "setAttributes:range:");
    mutateRuns(range, [&](QVariantMap& a) { a = attributes; });
}

void MutableAttributedString::addAttribute(const QString& name, const QVariant& value, Range range)
{
    checkRange(range, "addAttribute:value:range:");
    if (!value.isValid())
        Exception::raise(InvalidArgumentException, QStringLiteral("NSConcreteMutableAttributedString addAttribute:value:range:: nil value"));
    mutateRuns(range, [&](QVariantMap& a) { a.insert(name, value); });
}

void MutableAttributedString::addAttributes(const QVariantMap& attributes, Range range)
{
    checkRange(range, "addAttributes:range:");
    mutateRuns(range, [&](QVariantMap& a) { a.insert(attributes); });
}

void MutableAttributedString::removeAttribute(const QString& name, Range range)
{
    checkRange(range, "removeAttribute:range:");
    mutateRuns(range, [&](QVariantMap& a) { a.remove(name); });
}

} // namespace NS
