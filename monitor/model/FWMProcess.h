#pragma once
// One running process of the live model, found by pid. A running process holds itself; once it ended it
// lets go 5 seconds later, so an ended process can still be found for that long. It belongs to the process
// group of its user group, executable and responsible application, and moves when it runs a new program.

#include "FWMAllocationStatistics.h"
#include "FWMModelObject.h"
#include "QVIndexable.h"

#include "foundation/Timer.h"

class FWMDataModel;
class FWMExecutable;
class FWMProcessGroup;

class FWMProcess : public FWMModelObject, public QVIndexable {
    NS_OBJECT(FWMProcess, FWMModelObject)
public:
    FWMProcess() = default;
    ~FWMProcess() override;
    // Sets pid and model, marks itself running, reads its facts and lets its group update its state.
    void initWithPID(int32_t pid, FWMDataModel* model);

    int32_t pid() const { return m_pid; }
    uint32_t uid() const { return m_uid; }
    int32_t parentPid() const { return m_parentPid; }
    const NS::Ref<FWMProcess>& parentApplication() const { return m_parentApplication; }
    const NS::Ref<FWMProcessGroup>& processGroup() const { return m_group; }
    void setProcessGroup(const NS::Ref<FWMProcessGroup>& group);
    NS::Ref<FWMExecutable> executable() const;
    bool isRunning() const { return m_isRunning; }
    void setIsRunning(bool running);

    void updateProcessInfo();
    void terminate();

    FWMDataModel* dataModel() const { return m_dataModel; }
    // The model goes: forget it, and stop holding itself (a running process otherwise lives on alone).
    void invalidate();
    bool isIndexed() const { return m_indexed; }
    void setIndexed(bool indexed) { m_indexed = indexed; }

    QVariant indexValueForKey(const QString& key) const override;
    QString description() const override;

private:
    int32_t m_pid = 0;
    uint32_t m_uid = 0;
    int32_t m_parentPid = 0;
    NS::Ref<FWMProcess> m_parentApplication;
    NS::Ref<FWMProcessGroup> m_group;
    NS::Ref<FWMProcess> m_selfHold;
    NS::Ref<NS::Timer> m_releaseTimer;
    bool m_isRunning = false;
    FWMDataModel* m_dataModel = nullptr;
    bool m_indexed = false;
    FWMInstanceCounter<FWMProcess> m_instanceCounter; // the allocation statistics
};
