#include "FWMProcess.h"

#include "FWMDataModel.h"
#include "FWMDataSource.h"
#include "FWMExecutable.h"
#include "FWMProcessGroup.h"

#include "foundation/RunLoop.h"

NS_DEFINE_CLASS(FWMProcess, 0)

FWMProcess::~FWMProcess()
{
    if (m_releaseTimer)
        m_releaseTimer->invalidate();
    if (m_group)
        m_group->removeMember(this);
    if (m_dataModel && m_indexed)
        m_dataModel->_uncacheProcess(this);
}

void FWMProcess::invalidate()
{
    m_dataModel = nullptr;
    if (m_releaseTimer) {
        m_releaseTimer->invalidate();
        m_releaseTimer.reset();
    }
    m_parentApplication.reset();
    NS::Ref<FWMProcess> hold = std::move(m_selfHold); // may be the last reference: let go after the call
}

void FWMProcess::initWithPID(int32_t pid, FWMDataModel* model)
{
    m_pid = pid;
    m_dataModel = model;
    if (model)
        model->_cacheProcess(this);
    setIsRunning(true);
    updateProcessInfo();
    if (m_group)
        m_group->updateRunning();
}

NS::Ref<FWMExecutable> FWMProcess::executable() const
{
    return m_group ? m_group->executable() : nullptr;
}

void FWMProcess::setIsRunning(bool running)
{
    if (running == m_isRunning)
        return;
    m_isRunning = running;
    if (running) {
        if (m_releaseTimer) {
            m_releaseTimer->invalidate();
            m_releaseTimer.reset();
        }
        m_selfHold = std::static_pointer_cast<FWMProcess>(self());
        return;
    }
    // Stay findable for five more seconds, then let go.
    NS::Weak<FWMProcess> weak = std::static_pointer_cast<FWMProcess>(self());
    m_releaseTimer = NS::Timer::timer(5.0, false, [weak](NS::Timer&) {
        if (auto process = weak.lock()) {
            process->m_releaseTimer.reset();
            if (!process->m_isRunning)
                process->m_selfHold.reset();
        }
    });
    NS::RunLoop::main()->addTimer(m_releaseTimer, NS::RunLoop::commonModes());
}

void FWMProcess::terminate()
{
    NS::ObjectRef keep = self();
    setIsRunning(false);
    if (m_group)
        m_group->updateRunning();
}

void FWMProcess::setProcessGroup(const NS::Ref<FWMProcessGroup>& group)
{
    if (group == m_group)
        return;
    NS::Ref<FWMProcessGroup> old = m_group;
    m_group = group;
    if (old) {
        old->removeMember(this);
        old->updateRunning();
    }
    if (group)
        group->addMember(this);
    fwmNotifyObservers(nullptr);
}

void FWMProcess::updateProcessInfo()
{
    if (!m_dataModel)
        return;
    FWMProcessInfo info;
    if (FWMDataSource* source = FWMDataSource::sharedInstanceIfAny())
        source->getProcessInfo(m_pid, &info);
    m_uid = info.uid;
    m_parentPid = info.parentPID;
    if (info.parentApplicationPID != 0 && info.parentApplicationPID != m_pid) {
        NS::Ref<FWMProcess> parent = m_dataModel->processLookupPID(info.parentApplicationPID, true);
        if (parent != m_parentApplication)
            m_parentApplication = parent;
    }
    // Simulator applications and XPC services get the names their platform shows; there are none here, so
    // every executable keeps the name derived from its bundle or path.
    const QString customName;
    NS::Ref<FWMExecutable> executable = m_dataModel->executableLookupPath(info.path, customName, info.executableType, true);
    NS::Ref<FWMExecutable> parentExecutable = m_parentApplication ? m_parentApplication->executable() : nullptr;
    NS::Ref<FWMProcessGroup> group = m_dataModel->processGroupLookupUID(m_uid, executable, parentExecutable, true);
    if (group != m_group)
        setProcessGroup(group);
    // A process that ended before it was asked about (a short program seen after its last connection) gets
    // no exit report: it is let go as an ended one is, or every such program would stay in the model.
    if (info.ended)
        setIsRunning(false);
    if (m_group)
        m_group->updateRunning();
}

QVariant FWMProcess::indexValueForKey(const QString& key) const
{
    if (key == QLatin1String("pid"))
        return QVariant::fromValue<qlonglong>(m_pid);
    return {};
}

QString FWMProcess::description() const
{
    return QStringLiteral("FWMProcess %1 (%2)").arg(m_pid).arg(m_group ? m_group->viaName() : QString());
}
