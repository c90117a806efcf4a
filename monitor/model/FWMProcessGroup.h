#pragma once
// The unit connections are attributed to: every process of one user group that runs one executable on
// behalf of one responsible application. Members are not retained. Observers get {kind, member}: 0 the
// running state changed, 1 a member was added, 2 a member was removed.

#include "FWMAllocationStatistics.h"
#include "FWMModelObject.h"
#include "QVIndexable.h"

#include "foundation/Date.h"

#include <optional>
#include <set>
#include <vector>

class FWMDataModel;
class FWMExecutable;
namespace NS {
class Image;
}
class FWMProcess;

struct FWMProcessGroupChange {
    int32_t kind;
    FWMProcess* member;
};

class FWMProcessGroup : public FWMModelObject, public QVIndexable {
    NS_OBJECT(FWMProcessGroup, FWMModelObject)
public:
    FWMProcessGroup() = default;
    FWMProcessGroup(uint32_t uidGroup, NS::Ref<FWMExecutable> executable, NS::Ref<FWMExecutable> parentApplication,
                    FWMDataModel* model);
    ~FWMProcessGroup() override;

    uint32_t UIDGroup() const { return m_uidGroup; }
    const NS::Ref<FWMExecutable>& executable() const { return m_executable; }
    const NS::Ref<FWMExecutable>& parentApplication() const { return m_parentApplication; }
    const NS::Ref<FWMExecutable>& primaryExecutable() const { return m_parentApplication ? m_parentApplication : m_executable; }
    NS::Ref<FWMExecutable> viaExecutable() const { return m_parentApplication ? m_executable : nullptr; }
    QString viaName() const;
    QString bundlePath() const;
    // The icon of the group's bundle (a simulator application's app icon), else "UnixCommand"; and that icon
    // at 16 by 16 points, made once.
    NS::Ref<NS::Image> icon() const;
    NS::Ref<NS::Image> icon16x16() const;
    bool isRunning() const { return m_isRunning; }
    const std::optional<NS::Date>& lastStatusChange() const { return m_lastStatusChange; }
    const std::vector<FWMProcess*>& members() const { return m_members; }
    const std::set<uint32_t>& allUIDs() const { return m_uids; }

    void addMember(FWMProcess* process);
    void removeMember(FWMProcess* process);
    void updateRunning();

    FWMDataModel* dataModel() const { return m_dataModel; }
    void setDataModel(FWMDataModel* model) { m_dataModel = model; }
    void invalidate() { m_dataModel = nullptr; }
    bool isIndexed() const { return m_indexed; }
    void setIndexed(bool indexed) { m_indexed = indexed; }

    // A frozen copy for a snapshot model: no members; the duplicates of its executables and model, whose
    // index it enters.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;

    QVariant indexValueForKey(const QString& key) const override;
    QString description() const override { return viaName(); }
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    uint32_t m_uidGroup = 0;
    NS::Ref<FWMExecutable> m_executable;
    NS::Ref<FWMExecutable> m_parentApplication;
    std::vector<FWMProcess*> m_members;
    std::set<uint32_t> m_uids;
    bool m_isRunning = false;
    std::optional<NS::Date> m_lastStatusChange;
    FWMDataModel* m_dataModel = nullptr;
    bool m_indexed = false;
    mutable NS::Ref<NS::Image> m_icon16x16;
    FWMInstanceCounter<FWMProcessGroup> m_instanceCounter; // the allocation statistics
};
