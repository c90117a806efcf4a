#pragma once
// Array controllers: an ordered content (an array of objects), arranged for display by a filter predicate
// and sort descriptors (arrangeObjects, which subclasses may override), with a selection as indexes into the
// arranged objects.
//
// Rearranging keeps the selected objects selected where they are still arranged (preservesSelection);
// avoidsEmptySelection selects the first object when the selection would become empty and there are objects.
// automaticallyRearrangesObjects rearranges when a content object changes a key the sort descriptors or the
// filter predicate read. Setting sort descriptors equal to the present ones only rearranges.
// setSelectionIndex(NotFound) clears the selection; setSelectedObjects skips objects that are not arranged.
// Inserting into the arranged objects also inserts into the content (and into the bound model array when
// the content comes from a "contentArray" binding); selectsInsertedObjects selects what was inserted.

#include "appkit/ObjectController.h"
#include "foundation/IndexSet.h"
#include "foundation/Predicate.h"
#include "foundation/SortDescriptor.h"

namespace NS {

class ArrayController : public ObjectController {
    NS_OBJECT(ArrayController, ObjectController)
public:
    ArrayController();
    explicit ArrayController(const QVariantList& content);
    ~ArrayController() override;

    void setContent(const QVariant& content) override;
    QVariantList contentArray() const { return content().toList(); }
    const QVariantList& arrangedObjects() const { return m_arranged; }

    const SortDescriptorList& sortDescriptors() const { return m_sortDescriptors; }
    virtual void setSortDescriptors(const SortDescriptorList& descriptors);
    Ref<Predicate> filterPredicate() const { return m_filter; }
    void setFilterPredicate(const Ref<Predicate>& predicate);
    bool clearsFilterPredicateOnInsertion() const { return m_clearsFilterOnInsert; }
    void setClearsFilterPredicateOnInsertion(bool on) { m_clearsFilterOnInsert = on; }
    bool automaticallyRearrangesObjects() const { return m_autoRearrange; }
    void setAutomaticallyRearrangesObjects(bool on);

    // Filters and sorts `objects`; the default uses filterPredicate and sortDescriptors.
    virtual QVariantList arrangeObjects(const QVariantList& objects);
    void rearrangeObjects();

    // --- selection (indexes into arrangedObjects) ---
    IndexSet selectionIndexes() const { return m_selection; }
    bool setSelectionIndexes(const IndexSet& indexes);
    qint64 selectionIndex() const; // the first selected index, NotFound when none
    bool setSelectionIndex(qint64 index);
    bool addSelectionIndexes(const IndexSet& indexes);
    bool removeSelectionIndexes(const IndexSet& indexes);
    QVariantList selectedObjects() const override;
    bool setSelectedObjects(const QVariantList& objects);
    bool addSelectedObjects(const QVariantList& objects);
    bool removeSelectedObjects(const QVariantList& objects);
    bool avoidsEmptySelection() const { return m_avoidsEmpty; }
    void setAvoidsEmptySelection(bool on) { m_avoidsEmpty = on; }
    bool preservesSelection() const { return m_preserves; }
    void setPreservesSelection(bool on) { m_preserves = on; }
    bool selectsInsertedObjects() const { return m_selectsInserted; }
    void setSelectsInsertedObjects(bool on) { m_selectsInserted = on; }
    bool alwaysUsesMultipleValuesMarker() const { return m_alwaysMultiple; }
    void setAlwaysUsesMultipleValuesMarker(bool on) { m_alwaysMultiple = on; }
    bool canSelectNext() const;
    bool canSelectPrevious() const;
    virtual void selectNext(const ObjectRef& sender);
    virtual void selectPrevious(const ObjectRef& sender);

    // --- changing the content ---
    void addObject(const QVariant& object) override;
    void addObjects(const QVariantList& objects);
    void insertObjectAtArrangedObjectIndex(const QVariant& object, qsizetype index);
    void removeObject(const QVariant& object) override;
    void removeObjects(const QVariantList& objects);
    void removeObjectAtArrangedObjectIndex(qsizetype index);
    void removeObjectsAtArrangedObjectIndexes(const IndexSet& indexes);
    bool canInsert() const { return canAdd(); }
    void insert(const ObjectRef& sender); // a new object after the selection (or at the end)
    void removeSelected(const ObjectRef& sender);

    // The model array the content follows ("contentArray" binding): edits go to it through KVC.
    void bindContentArray(const ObjectRef& observed, const QString& keyPath);
    void unbindContentArray();
    void observeValueForKeyPath(const QString& keyPath, Object* object, const QVariantMap& change, void* context) override;

    bool canRemove() const override;
    QVariant valueForKey(const QString& key) const override;
    void setValueForKey(const QVariant& value, const QString& key) override;

protected:
    QStringList selectionKeys() const override;

private:
    void setArranged(QVariantList arranged, const QVariantList& keepSelected);
    void writeContent(const QVariantList& content);
    void observeContent(bool on);
    QStringList rearrangingKeys() const;
    IndexSet indexesOfArranged(const QVariantList& objects) const;

    QVariantList m_arranged;
    IndexSet m_selection;
    SortDescriptorList m_sortDescriptors;
    Ref<Predicate> m_filter;
    bool m_clearsFilterOnInsert = true, m_autoRearrange = false, m_avoidsEmpty = true, m_preserves = true,
         m_selectsInserted = true, m_alwaysMultiple = false;
    std::vector<ObjectRef> m_observedContent;
    QStringList m_observedKeys;
    Weak<Object> m_contentOwner;
    QString m_contentKeyPath;
    bool m_writingContent = false;
};

} // namespace NS
