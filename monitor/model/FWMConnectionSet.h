#pragma once
// A set of connections keyed by a list of discriminating properties, watching the set one level below (its
// detail set): every connection added below is filed into the summary of this set whose discriminating
// values it shares (made when there is none), every connection removed below is taken out of it again. A
// filter decides which lower connections the set takes. Observers get {0, connection} when a member left and
// {1, connection} when one joined. Members are owned; look-ups go through a hash index, never a scan.

#include "FWMAllocationStatistics.h"
#include "FWMModelObject.h"
#include "QVCollectionIndex.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <unordered_map>
#include <vector>

class FWMConnection;
class FWMPredicate;
class FWMSummaryConnection;

class FWMConnectionSet : public FWMModelObject {
    NS_OBJECT(FWMConnectionSet, FWMModelObject)
public:
    FWMConnectionSet();
    explicit FWMConnectionSet(const QStringList& discriminatingProperties);
    ~FWMConnectionSet() override;

    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    const QStringList& discriminatingProperties() const { return m_properties; }
    const std::vector<NS::Ref<FWMConnection>>& connections() const { return m_members; }
    size_t count() const { return m_members.size(); }
    bool containsConnection(const FWMConnection* connection) const;

    void addConnection(const NS::Ref<FWMConnection>& connection);
    // Room for this many members without growing the list or rehashing the index while they come.
    void reserve(size_t connections);
    void removeConnection(FWMConnection* connection);
    NS::Ref<FWMConnection> connectionMatchingPrototype(const FWMConnection* prototype) const;
    // The member with these discriminating values (in the order of the properties), or none.
    NS::Ref<FWMConnection> connectionWithValues(const QVariantList& values) const;

    FWMConnectionSet* detailSet() const { return m_detailSet.get(); }
    void observeDetailSet(const NS::Ref<FWMConnectionSet>& set);
    const NS::Ref<FWMPredicate>& filter() const { return m_filter; }
    // Keeps a copy of the predicate (none for one that filters nothing) and files the detail set anew.
    void setFilter(const NS::Ref<FWMPredicate>& predicate);
    void predicateNeedsRecompute(FWMPredicate* predicate);
    void performExpensiveUpdates();

    void fwmObservedObject(FWMModelObject* object, const void* change) override;
    QString description() const override;
    // A frozen copy for a snapshot: the duplicates of the members, filed in a new index, no detail set and
    // no filter. When the members' model respects other users' privacy (view parameter
    // "RespectOtherUsersPrivacy"), members of other users' process groups are copied only as anonymous
    // totals per process group and direction (protocol 6, port 0, an anonymous placeholder peer), and their
    // loopback members are left out.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    void addNewDetail(const NS::Ref<FWMConnection>& connection);
    void detailRemoved(FWMConnection* connection);
    void updateFromDetailSet();
    bool accepts(FWMConnection* connection) const;

    QString m_name;
    QStringList m_properties;
    std::unique_ptr<QVCollectionIndex> m_index;
    std::vector<NS::Ref<FWMConnection>> m_members;
    std::unordered_map<FWMConnection*, size_t> m_places;
    NS::Ref<FWMConnectionSet> m_detailSet;
    NS::Ref<FWMPredicate> m_filter;
    FWMInstanceCounter<FWMConnectionSet> m_instanceCounter; // the allocation statistics
};
