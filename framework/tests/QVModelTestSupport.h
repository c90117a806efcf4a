#pragma once
// A small model class and store shared by the model-object tests.

#include "QVModelObject.h"
#include "QVModelObjectContext.h"
#include "QVModelObjectStore.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Values.h"

#include <QStringList>

class TestRule : public QVModelObject {
    NS_OBJECT(TestRule, QVModelObject)
public:
    void initWithModelObjectIdentifier(const QVariant& identifier) override
    {
        m_identifier = identifier.isValid()
                           ? identifier
                           : QVModelObjectIdentifiers::temporaryModelObjectIdentifierWithUnsignedInteger(++s_next);
    }
    QVariant modelObjectIdentifier() const override { return m_identifier; }
    void setModelObjectIdentifier(const QVariant& identifier) { m_identifier = identifier; }
    QStringList propertyKeys() const override { return {"name", "title", "enabled", "note", "tags"}; }
    QStringList propertyKeysExcludedFromUndo() const override { return {"note"}; }

    QString name() const { return m_name; }
    // Setting the name also sets the title, a side effect the merge must respect.
    void setName(const QString& name)
    {
        setAndNotify("name", m_name, name);
        setTitle(name.toUpper());
    }
    QString title() const { return m_title; }
    void setTitle(const QString& title) { setAndNotify("title", m_title, title); }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { setAndNotify("enabled", m_enabled, enabled); }
    QString note() const { return m_note; }
    void setNote(const QString& note) { setAndNotify("note", m_note, note); }

    // An ordered to-many property with indexed mutators.
    QVariantList tags() const { return m_tags; }
    void setTags(const QVariantList& tags) { setAndNotify("tags", m_tags, tags); }
    void insertTags(const QVariantList& tags, const NS::IndexSet& indexes)
    {
        changeOrdered(NS::KeyValueChange::Insertion, indexes, "tags", [&] {
            qsizetype i = 0;
            for (quint64 index : indexes.indexes())
                m_tags.insert(qsizetype(index), tags.at(i++));
        });
    }
    void removeTags(const NS::IndexSet& indexes)
    {
        changeOrdered(NS::KeyValueChange::Removal, indexes, "tags", [&] {
            const auto all = indexes.indexes();
            for (auto it = all.rbegin(); it != all.rend(); ++it)
                m_tags.removeAt(qsizetype(*it));
        });
    }

    // Hook records.
    int undoHooks = 0;
    int readHooks = 0;
    int writeHooks = 0;
    bool readyToWrite = true;
    QStringList heardDeletes;
    void modelObjectContextDidRegisterUndo(QVModelObjectContext*, const QString&, const QVariantMap&) override
    {
        ++undoHooks;
    }
    void modelObjectContextWillDeleteObject(QVModelObjectContext*, const NS::Ref<QVModelObject>& object) override
    {
        heardDeletes << object->valueForKey("name").toString();
    }
    void modelObjectContextDidReadObjectsFromStore(QVModelObjectContext*) override { ++readHooks; }
    bool modelObjectContextWillWriteObjectsToStore(QVModelObjectContext*) override
    {
        ++writeHooks;
        return readyToWrite;
    }

    static NS::Ref<TestRule> make(const QVariant& identifier, const QString& name)
    {
        auto rule = NS::make<TestRule>();
        rule->initWithModelObjectIdentifier(identifier);
        rule->setName(name);
        return rule;
    }

private:
    static inline quint64 s_next = 0;
    QVariant m_identifier;
    QString m_name;
    QString m_title;
    bool m_enabled = false;
    QString m_note;
    QVariantList m_tags;
};

// Registered here: a test program is one translation unit (its batch of test sources), so this is compiled
// once per program.
NS_DEFINE_CLASS(TestRule, 0)
NS_PROPERTIES(TestRule, NS::attribute("name", &TestRule::name, &TestRule::setName),
              NS::attribute("title", &TestRule::title, &TestRule::setTitle),
              NS::attribute("enabled", &TestRule::enabled, &TestRule::setEnabled),
              NS::attribute("note", &TestRule::note, &TestRule::setNote),
              NS::orderedToMany("tags", &TestRule::tags, &TestRule::setTags)
                  .insert(&TestRule::insertTags)
                  .remove(&TestRule::removeTags))

// A store holding rules by identifier; reads answer fresh copies, as a real store's would.
class TestStore : public QVModelObjectStore {
public:
    explicit TestStore(unsigned operations = InsertObjects | UpdateObjects | DeleteObjects) : operations(operations) {}

    Objects readObjectsFromStore() override
    {
        Objects out;
        for (const auto& rule : contents)
            out.append(std::static_pointer_cast<QVModelObject>(rule->copy()));
        return out;
    }
    unsigned implementedOperations() const override { return operations; }
    void insertObjects(const Objects& objects) override
    {
        calls << QStringLiteral("insert %1").arg(names(objects));
        for (const auto& o : objects) {
            auto rule = std::static_pointer_cast<TestRule>(o);
            if (assignIdentifiers && QVModelObjectIdentifiers::isTemporaryModelObjectIdentifier(rule->modelObjectIdentifier()))
                rule->setModelObjectIdentifier(QStringLiteral("stored-%1").arg(++assigned));
            put(rule);
        }
    }
    void updateObjects(const Objects& objects) override
    {
        calls << QStringLiteral("update %1").arg(names(objects));
        for (const auto& o : objects)
            put(std::static_pointer_cast<TestRule>(o));
    }
    void deleteObjects(const Objects& objects) override
    {
        calls << QStringLiteral("delete %1").arg(names(objects));
        for (const auto& o : objects)
            contents.removeIf([&](const auto& r) { return NS::isEqualValue(r->modelObjectIdentifier(), o->modelObjectIdentifier()); });
    }
    void saveObjects(const Objects& objects) override { calls << QStringLiteral("save %1").arg(names(objects)); }

    void put(const NS::Ref<TestRule>& rule)
    {
        auto copy = std::static_pointer_cast<TestRule>(rule->copy());
        for (auto& r : contents) {
            if (NS::isEqualValue(r->modelObjectIdentifier(), rule->modelObjectIdentifier())) {
                r = copy;
                return;
            }
        }
        contents.append(copy);
    }
    NS::Ref<TestRule> stored(const QVariant& identifier) const
    {
        for (const auto& r : contents)
            if (NS::isEqualValue(r->modelObjectIdentifier(), identifier))
                return r;
        return nullptr;
    }
    static QString names(const Objects& objects)
    {
        QStringList list;
        for (const auto& o : objects)
            list << o->valueForKey("name").toString();
        list.sort();
        return list.join(',');
    }

    unsigned operations;
    bool assignIdentifiers = false;
    int assigned = 0;
    QList<NS::Ref<TestRule>> contents;
    QStringList calls;
};
