#include "appkit/TextStorage.h"

#include "appkit/LayoutManager.h"
#include "foundation/Exception.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(TextStorage, "NSTextStorage", 0)

TextStorage::TextStorage(const QString& string, const QVariantMap& attributes) : m_contents(string, attributes) {}

TextStorage::TextStorage(const AttributedString& string) : m_contents(string) {}

void TextStorage::checkRange(Range range, const char* method) const
{
    const quint64 n = length();
    if (range.location > n || range.length > n - range.location)
        Exception::raise(RangeException, QStringLiteral("-[NSTextStorage %1]: Range %2 out of bounds; string length %3")
                                             .arg(QString::fromUtf8(method), stringFromRange(range))
                                             .arg(n));
}

QString TextStorage::string() const { return m_contents.string(); }

QVariantMap TextStorage::attributesAtIndex(quint64 index, Range* effectiveRange) const
{
    return m_contents.attributesAtIndex(index, effectiveRange);
}

void TextStorage::replaceCharactersInRange(Range range, const QString& string)
{
    checkRange(range, "replaceCharactersInRange:withString:");
    m_contents.replaceCharactersInRange(range, string);
    edited(TextStorageEditedCharacters, Range{range.location, quint64(string.size())},
           long(string.size()) - long(range.length));
}

void TextStorage::setAttributes(const QVariantMap& attributes, Range range)
{
    checkRange(range, "setAttributes:range:");
    m_contents.setAttributes(attributes, range);
    edited(TextStorageEditedAttributes, range, 0);
}

QVariant TextStorage::attributeAtIndex(const QString& name, quint64 index, Range* effectiveRange) const
{
    Range r;
    const QVariantMap attrs = attributesAtIndex(index, &r);
    const QVariant value = attrs.value(name);
    if (effectiveRange) {
        // Widen over neighbouring runs that carry the same value of this attribute.
        quint64 start = r.location, end = maxRange(r);
        const quint64 n = length();
        while (start > 0) {
            Range before;
            if (attributesAtIndex(start - 1, &before).value(name) != value)
                break;
            start = before.location;
        }
        while (end < n) {
            Range after;
            if (attributesAtIndex(end, &after).value(name) != value)
                break;
            end = maxRange(after);
        }
        *effectiveRange = Range{start, end - start};
    }
    return value;
}

Ref<AttributedString> TextStorage::attributedSubstringFromRange(Range range) const
{
    checkRange(range, "attributedSubstringFromRange:");
    const QString text = string();
    auto out = make<MutableAttributedString>(text.mid(qsizetype(range.location), qsizetype(range.length)));
    quint64 i = range.location;
    while (i < maxRange(range)) {
        Range run;
        const QVariantMap attrs = attributesAtIndex(i, &run);
        const quint64 end = std::min(maxRange(range), std::max(maxRange(run), i + 1));
        out->setAttributes(attrs, Range{i - range.location, end - i});
        i = end;
    }
    return out;
}

Ref<AttributedString> TextStorage::attributedString() const { return attributedSubstringFromRange(Range{0, length()}); }

void TextStorage::replaceCharactersInRange(Range range, const AttributedString& s)
{
    beginEditing();
    replaceCharactersInRange(range, s.string());
    quint64 i = 0;
    while (i < s.length()) {
        Range run;
        const QVariantMap attrs = s.attributesAtIndex(i, &run);
        const quint64 end = std::max(maxRange(run), i + 1);
        setAttributes(attrs, Range{range.location + i, end - i});
        i = end;
    }
    endEditing();
}

void TextStorage::setAttributedString(const AttributedString& s) { replaceCharactersInRange(Range{0, length()}, s); }
void TextStorage::appendAttributedString(const AttributedString& s) { replaceCharactersInRange(Range{length(), 0}, s); }
void TextStorage::insertAttributedString(const AttributedString& s, quint64 index)
{
    replaceCharactersInRange(Range{index, 0}, s);
}

void TextStorage::addAttributes(const QVariantMap& attributes, Range range)
{
    checkRange(range, "addAttributes:range:");
    beginEditing();
    quint64 i = range.location;
    while (i < maxRange(range)) {
        Range run;
        QVariantMap attrs = attributesAtIndex(i, &run);
        const quint64 end = std::min(maxRange(range), std::max(maxRange(run), i + 1));
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            attrs.insert(it.key(), it.value());
        setAttributes(attrs, Range{i, end - i});
        i = end;
    }
    endEditing();
}

void TextStorage::addAttribute(const QString& name, const QVariant& value, Range range)
{
    addAttributes({{name, value}}, range);
}

void TextStorage::removeAttribute(const QString& name, Range range)
{
    checkRange(range, "removeAttribute:range:");
    beginEditing();
    quint64 i = range.location;
    while (i < maxRange(range)) {
        Range run;
        QVariantMap attrs = attributesAtIndex(i, &run);
        const quint64 end = std::min(maxRange(range), std::max(maxRange(run), i + 1));
        if (attrs.remove(name))
            setAttributes(attrs, Range{i, end - i});
        i = end;
    }
    endEditing();
}

void TextStorage::beginEditing() { ++m_editing; }

void TextStorage::endEditing()
{
    if (m_editing == 0)
        return;
    if (--m_editing == 0 && m_editedMask != 0)
        processEditing();
}

void TextStorage::edited(unsigned mask, Range range, long delta)
{
    if (m_editedMask == 0) {
        m_editedRange = range;
        m_changeInLength = delta;
    } else {
        // Carry the range edited so far through this change (which replaced range.length - delta old
        // characters at range.location), then take the union with the new range.
        quint64 start = m_editedRange.location, end = maxRange(m_editedRange);
        const quint64 oldEnd = range.location + quint64(std::max<long>(0, long(range.length) - delta));
        if (end >= oldEnd)
            end = quint64(std::max<long>(long(range.location), long(end) + delta));
        else if (end > range.location)
            end = maxRange(range);
        if (start > oldEnd)
            start = quint64(std::max<long>(long(range.location), long(start) + delta));
        else if (start > range.location)
            start = range.location;
        const Range carried{start, end >= start ? end - start : 0};
        m_editedRange = unionRange(carried, range);
        m_changeInLength += delta;
    }
    m_editedMask |= mask;
    const quint64 n = length();
    m_editedRange.location = std::min(m_editedRange.location, n);
    m_editedRange.length = std::min(m_editedRange.length, n - m_editedRange.location);
    if (m_editing == 0)
        processEditing();
}

void TextStorage::processEditing()
{
    const ObjectRef self = weak_from_this().lock();
    const Notification will = self ? Notification(TextStorageWillProcessEditingNotification, self)
                                   : Notification(TextStorageWillProcessEditingNotification, static_cast<const Object*>(this));
    if (auto d = delegate())
        d->textStorageWillProcessEditing(will);
    NotificationCenter::defaultCenter().post(will);
    const Notification did = self ? Notification(TextStorageDidProcessEditingNotification, self)
                                  : Notification(TextStorageDidProcessEditingNotification, static_cast<const Object*>(this));
    if (auto d = delegate())
        d->textStorageDidProcessEditing(did);
    NotificationCenter::defaultCenter().post(did);
    const unsigned mask = m_editedMask;
    const Range range = m_editedRange;
    const long delta = m_changeInLength;
    m_editedMask = 0;
    m_editedRange = Range{quint64(NotFound), 0};
    m_changeInLength = 0;
    const auto managers = m_layoutManagers; // a manager may remove itself
    for (const auto& m : managers)
        m->textStorageEdited(this, mask, range, delta, range);
}

void TextStorage::addLayoutManager(const Ref<LayoutManager>& manager)
{
    if (!manager || std::find(m_layoutManagers.begin(), m_layoutManagers.end(), manager) != m_layoutManagers.end())
        return;
    m_layoutManagers.push_back(manager);
    manager->setTextStorage(std::dynamic_pointer_cast<TextStorage>(weak_from_this().lock()));
}

void TextStorage::removeLayoutManager(const Ref<LayoutManager>& manager)
{
    auto it = std::find(m_layoutManagers.begin(), m_layoutManagers.end(), manager);
    if (it == m_layoutManagers.end())
        return;
    m_layoutManagers.erase(it);
    manager->setTextStorage(nullptr);
}

bool TextStorage::isEqual(const Object* other) const
{
    auto* o = dynamic_cast<const TextStorage*>(other);
    if (!o)
        return false;
    return o == this || attributedString()->isEqualToAttributedString(*o->attributedString());
}

QString TextStorage::description() const { return attributedString()->description(); }

} // namespace NS
