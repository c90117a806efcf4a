#include "appkit/ArrayController.h"

#include "foundation/KeyValueCoding.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/Null.h"
#include "foundation/Range.h"
#include "foundation/Values.h"

#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(ArrayController, "NSArrayController", 0)

namespace {

const char contentContext = 0;
const char rearrangeContext = 0;

// Every key path a predicate reads (the first component, which is what an object notifies).
void collectKeys(const Ref<Predicate>& p, QStringList& keys)
{
    if (auto c = std::dynamic_pointer_cast<ComparisonPredicate>(p)) {
        for (const auto& e : {c->leftExpression(), c->rightExpression()})
            if (e && e->expressionType() == ExpressionType::KeyPath) {
                const QString first = e->keyPath().section(u'.', 0, 0);
                if (!keys.contains(first) && !first.startsWith(u'@'))
                    keys.append(first);
            }
    } else if (auto c = std::dynamic_pointer_cast<CompoundPredicate>(p)) {
        for (const auto& s : c->subpredicates())
            collectKeys(s, keys);
    }
}

qsizetype indexOfIdentical(const QVariantList& list, const QVariant& v)
{
    // Objects are found by identity first (two equal rows are still two rows), other values by equality.
    const ObjectRef o = unwrapObject(v);
    for (qsizetype i = 0; i < list.size(); ++i)
        if (o ? unwrapObject(list[i]) == o : isEqualValue(list[i], v))
            return i;
    return -1;
}

} // namespace

ArrayController::ArrayController() { ObjectController::setContent(QVariantList()); }

ArrayController::ArrayController(const QVariantList& content)
{
    ObjectController::setContent(content);
    setArranged(arrangeObjects(content), {});
}

ArrayController::~ArrayController()
{
    observeContent(false);
    unbindContentArray();
}

QStringList ArrayController::selectionKeys() const
{
    QStringList keys = ObjectController::selectionKeys();
    keys << QStringLiteral("selectionIndexes") << QStringLiteral("selectionIndex") << QStringLiteral("canSelectNext")
         << QStringLiteral("canSelectPrevious");
    return keys;
}

void ArrayController::setContent(const QVariant& content)
{
    const QVariantList keep = selectedObjects();
    observeContent(false);
    QVariantList list = content.toList();
    if (!content.isValid() || isNull(content))
        list.clear();
    else if (content.metaType() != QMetaType::fromType<QVariantList>() && content.metaType() != QMetaType::fromType<QStringList>())
        list = {content}; // a single object is content of one
    ObjectController::setContent(list);
    setArranged(arrangeObjects(list), keep);
    observeContent(true);
}

void ArrayController::setSortDescriptors(const SortDescriptorList& descriptors)
{
    const bool same = descriptors.size() == m_sortDescriptors.size()
                      && std::equal(descriptors.begin(), descriptors.end(), m_sortDescriptors.begin(),
                                    [](const auto& a, const auto& b) { return NS::isEqual(a, b); });
    if (!same) {
        observeContent(false);
        changeValue(QStringLiteral("sortDescriptors"), [&] { m_sortDescriptors = descriptors; });
        observeContent(true);
    }
    rearrangeObjects();
}

void ArrayController::setFilterPredicate(const Ref<Predicate>& predicate)
{
    observeContent(false);
    changeValue(QStringLiteral("filterPredicate"), [&] { m_filter = predicate; });
    observeContent(true);
    rearrangeObjects();
}

void ArrayController::setAutomaticallyRearrangesObjects(bool on)
{
    observeContent(false);
    m_autoRearrange = on;
    observeContent(true);
}

QVariantList ArrayController::arrangeObjects(const QVariantList& objects)
{
    return sortedArrayUsingDescriptors(filteredArrayUsingPredicate(objects, m_filter), m_sortDescriptors);
}

void ArrayController::rearrangeObjects() { setArranged(arrangeObjects(contentArray()), selectedObjects()); }

IndexSet ArrayController::indexesOfArranged(const QVariantList& objects) const
{
    IndexSet out;
    for (const QVariant& o : objects) {
        const qsizetype i = indexOfIdentical(m_arranged, o);
        if (i >= 0)
            out.addIndex(quint64(i));
    }
    return out;
}

void ArrayController::setArranged(QVariantList arranged, const QVariantList& keepSelected)
{
    changeSelection([&] {
        changeValue(QStringLiteral("arrangedObjects"), [&] { m_arranged = std::move(arranged); });
        IndexSet selection = m_preserves ? indexesOfArranged(keepSelected) : IndexSet();
        if (selection.isEmpty() && m_avoidsEmpty && !m_arranged.isEmpty())
            selection = IndexSet(0);
        m_selection = selection;
    });
}

bool ArrayController::setSelectionIndexes(const IndexSet& indexes)
{
    IndexSet valid;
    indexes.enumerateIndexes([&](quint64 i, bool*) {
        if (i < quint64(m_arranged.size()))
            valid.addIndex(i);
    });
    if (valid.isEmpty() && m_avoidsEmpty && !m_arranged.isEmpty())
        valid = IndexSet(0);
    if (!commitEditing())
        return false;
    if (valid == m_selection)
        return true;
    changeSelection([&] { m_selection = valid; });
    return true;
}

qint64 ArrayController::selectionIndex() const { return m_selection.isEmpty() ? NotFound : m_selection.firstIndex(); }

bool ArrayController::setSelectionIndex(qint64 index)
{
    return setSelectionIndexes(index < 0 || index == NotFound ? IndexSet() : IndexSet(quint64(index)));
}

bool ArrayController::addSelectionIndexes(const IndexSet& indexes)
{
    IndexSet s = m_selection;
    s.addIndexes(indexes);
    return setSelectionIndexes(s);
}

bool ArrayController::removeSelectionIndexes(const IndexSet& indexes)
{
    IndexSet s = m_selection;
    s.removeIndexes(indexes);
    return setSelectionIndexes(s);
}

QVariantList ArrayController::selectedObjects() const
{
    QVariantList out;
    m_selection.enumerateIndexes([&](quint64 i, bool*) {
        if (i < quint64(m_arranged.size()))
            out.append(m_arranged[qsizetype(i)]);
    });
    return out;
}

bool ArrayController::setSelectedObjects(const QVariantList& objects) { return setSelectionIndexes(indexesOfArranged(objects)); }

bool ArrayController::addSelectedObjects(const QVariantList& objects) { return addSelectionIndexes(indexesOfArranged(objects)); }

bool ArrayController::removeSelectedObjects(const QVariantList& objects)
{
    return removeSelectionIndexes(indexesOfArranged(objects));
}

bool ArrayController::canSelectNext() const
{
    return !m_selection.isEmpty() && m_selection.lastIndex() + 1 < qint64(m_arranged.size());
}

bool ArrayController::canSelectPrevious() const { return !m_selection.isEmpty() && m_selection.firstIndex() > 0; }

void ArrayController::selectNext(const ObjectRef&)
{
    if (canSelectNext())
        setSelectionIndex(m_selection.lastIndex() + 1);
}

void ArrayController::selectPrevious(const ObjectRef&)
{
    if (canSelectPrevious())
        setSelectionIndex(m_selection.firstIndex() - 1);
}

bool ArrayController::canRemove() const { return isEditable() && !m_selection.isEmpty(); }

// --- changing the content -------------------------------------------------------------------------------------

void ArrayController::writeContent(const QVariantList& content)
{
    // The bound model array takes the change first (through KVC, so its observers hear of it); the content
    // then follows it.
    if (auto owner = m_contentOwner.lock()) {
        m_writingContent = true;
        owner->setValueForKeyPath(content, m_contentKeyPath);
        m_writingContent = false;
    }
    observeContent(false);
    ObjectController::setContent(content);
    observeContent(true);
}

void ArrayController::addObject(const QVariant& object) { addObjects({object}); }

void ArrayController::addObjects(const QVariantList& objects)
{
    if (objects.isEmpty())
        return;
    if (m_clearsFilterOnInsert && m_filter)
        changeValue(QStringLiteral("filterPredicate"), [&] { m_filter.reset(); });
    QVariantList content = contentArray();
    content.append(objects);
    writeContent(content);
    setArranged(arrangeObjects(content), m_selectsInserted ? objects : selectedObjects());
}

void ArrayController::insertObjectAtArrangedObjectIndex(const QVariant& object, qsizetype index)
{
    if (m_clearsFilterOnInsert && m_filter)
        changeValue(QStringLiteral("filterPredicate"), [&] { m_filter.reset(); });
    QVariantList content = contentArray();
    // Into the content before the object now at that arranged place (or at the end).
    qsizetype at = content.size();
    if (index >= 0 && index < m_arranged.size()) {
        const qsizetype i = indexOfIdentical(content, m_arranged[index]);
        if (i >= 0)
            at = i;
    }
    content.insert(at, object);
    writeContent(content);
    // The arranged objects keep the requested place until the next rearrangement.
    QVariantList arranged = m_arranged;
    arranged.insert(std::clamp<qsizetype>(index, 0, arranged.size()), object);
    setArranged(arranged, m_selectsInserted ? QVariantList{object} : selectedObjects());
}

void ArrayController::removeObject(const QVariant& object) { removeObjects({object}); }

void ArrayController::removeObjects(const QVariantList& objects)
{
    QVariantList content = contentArray();
    QVariantList arranged = m_arranged;
    bool changed = false;
    for (const QVariant& o : objects) {
        const qsizetype i = indexOfIdentical(content, o);
        if (i >= 0) {
            content.removeAt(i);
            changed = true;
        }
        const qsizetype j = indexOfIdentical(arranged, o);
        if (j >= 0)
            arranged.removeAt(j);
    }
    if (!changed)
        return;
    // The selection moves to the object after the first removed one (kept inside the arranged objects).
    QVariantList keep = selectedObjects();
    if (!m_selection.isEmpty()) {
        bool anyRemoved = false;
        for (const QVariant& o : keep)
            anyRemoved = anyRemoved || indexOfIdentical(objects, o) >= 0;
        if (anyRemoved) {
            const qsizetype first = qsizetype(m_selection.firstIndex());
            keep.clear();
            if (!arranged.isEmpty())
                keep.append(arranged[std::min(first, arranged.size() - 1)]);
        }
    }
    writeContent(content);
    setArranged(arranged, keep);
}

void ArrayController::removeObjectAtArrangedObjectIndex(qsizetype index)
{
    if (index >= 0 && index < m_arranged.size())
        removeObjects({m_arranged[index]});
}

void ArrayController::removeObjectsAtArrangedObjectIndexes(const IndexSet& indexes)
{
    QVariantList objects;
    indexes.enumerateIndexes([&](quint64 i, bool*) {
        if (i < quint64(m_arranged.size()))
            objects.append(m_arranged[qsizetype(i)]);
    });
    removeObjects(objects);
}

void ArrayController::insert(const ObjectRef&)
{
    if (!canInsert() || !commitEditing())
        return;
    const qsizetype at = m_selection.isEmpty() ? m_arranged.size() : qsizetype(m_selection.firstIndex());
    insertObjectAtArrangedObjectIndex(newObject(), at);
}

void ArrayController::removeSelected(const ObjectRef&)
{
    if (canRemove() && commitEditing())
        removeObjectsAtArrangedObjectIndexes(m_selection);
}

// --- observation ----------------------------------------------------------------------------------------------

QStringList ArrayController::rearrangingKeys() const
{
    QStringList keys;
    for (const auto& d : m_sortDescriptors)
        if (d && !d->key().isEmpty() && d->key() != u"self") {
            const QString first = d->key().section(u'.', 0, 0);
            if (!keys.contains(first))
                keys.append(first);
        }
    collectKeys(m_filter, keys);
    return keys;
}

void ArrayController::observeContent(bool on)
{
    if (!on) {
        for (const auto& o : m_observedContent)
            for (const QString& k : std::as_const(m_observedKeys))
                o->removeObserver(this, k, (void*)&rearrangeContext);
        m_observedContent.clear();
        m_observedKeys.clear();
        return;
    }
    if (!m_autoRearrange)
        return;
    m_observedKeys = rearrangingKeys();
    if (m_observedKeys.isEmpty())
        return;
    for (const QVariant& v : contentArray())
        if (auto o = unwrapObject(v)) {
            if (std::find(m_observedContent.begin(), m_observedContent.end(), o) != m_observedContent.end())
                continue;
            m_observedContent.push_back(o);
            for (const QString& k : std::as_const(m_observedKeys))
                o->addObserver(this, k, 0, (void*)&rearrangeContext);
        }
}

void ArrayController::bindContentArray(const ObjectRef& observed, const QString& keyPath)
{
    unbindContentArray();
    if (!observed)
        return;
    m_contentOwner = observed;
    m_contentKeyPath = keyPath;
    observed->addObserver(this, keyPath, 0, (void*)&contentContext);
    setContent(observed->valueForKeyPath(keyPath));
}

void ArrayController::unbindContentArray()
{
    if (auto owner = m_contentOwner.lock())
        owner->removeObserver(this, m_contentKeyPath, (void*)&contentContext);
    m_contentOwner.reset();
    m_contentKeyPath.clear();
}

void ArrayController::observeValueForKeyPath(const QString& keyPath, Object* object, const QVariantMap& change, void* context)
{
    (void)keyPath, (void)change;
    if (context == &contentContext) {
        if (!m_writingContent && object)
            setContent(object->valueForKeyPath(m_contentKeyPath));
        return;
    }
    if (context == &rearrangeContext) {
        rearrangeObjects();
        return;
    }
    ObjectController::observeValueForKeyPath(keyPath, object, change, context);
}

QVariant ArrayController::valueForKey(const QString& key) const
{
    if (key == u"arrangedObjects")
        return m_arranged;
    if (key == u"selectionIndexes")
        return QVariant::fromValue(m_selection);
    if (key == u"selectionIndex")
        return QVariant::fromValue(selectionIndex());
    if (key == u"sortDescriptors") {
        QVariantList list;
        for (const auto& d : m_sortDescriptors)
            list.append(wrap(d));
        return list;
    }
    if (key == u"filterPredicate")
        return wrap(m_filter);
    if (key == u"canSelectNext")
        return canSelectNext();
    if (key == u"canSelectPrevious")
        return canSelectPrevious();
    return ObjectController::valueForKey(key);
}

void ArrayController::setValueForKey(const QVariant& value, const QString& key)
{
    if (key == u"selectionIndexes") {
        setSelectionIndexes(value.value<IndexSet>());
    } else if (key == u"selectionIndex") {
        setSelectionIndex(isNilOrNull(value) ? NotFound : longLongValue(value));
    } else if (key == u"sortDescriptors") {
        SortDescriptorList list;
        for (const QVariant& v : value.toList())
            if (auto d = unwrap<SortDescriptor>(v))
                list.push_back(d);
        setSortDescriptors(list);
    } else if (key == u"filterPredicate") {
        setFilterPredicate(unwrap<Predicate>(value));
    } else if (key == u"selectedObjects") {
        setSelectedObjects(value.toList());
    } else {
        ObjectController::setValueForKey(value, key);
    }
}

} // namespace NS
