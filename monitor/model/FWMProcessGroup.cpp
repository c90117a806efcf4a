#include "FWMProcessGroup.h"

#include "FWMDataModel.h"
#include "FWMExecutable.h"
#include "FWMApplicationIcon.h"
#include "FWMProcess.h"

#include "FWSimulatorAppNames.h"
#include "QVImageExtensions.h"
#include "FWMiscFoundationFunctions.h"
#include "QVWorkspaceExtensions.h"

#include "appkit/Image.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/Coder.h"

#include <QFileInfo>

#include <algorithm>

NS_DEFINE_CLASS(FWMProcessGroup, 0)

FWMProcessGroup::FWMProcessGroup(uint32_t uidGroup, NS::Ref<FWMExecutable> executable,
                                 NS::Ref<FWMExecutable> parentApplication, FWMDataModel* model)
    : m_uidGroup(uidGroup), m_executable(std::move(executable)), m_parentApplication(std::move(parentApplication)),
      m_dataModel(model)
{
    m_members.reserve(4);
}

FWMProcessGroup::~FWMProcessGroup()
{
    if (m_dataModel && m_indexed)
        m_dataModel->_uncacheProcessGroup(this);
}

QString FWMProcessGroup::viaName() const
{
    const QString name = m_executable ? m_executable->name() : QString();
    if (m_parentApplication)
        return QStringLiteral("%1 via %2").arg(m_parentApplication->name(), name);
    return name;
}

QString FWMProcessGroup::bundlePath() const
{
    const auto& primary = primaryExecutable();
    return primary ? primary->bundlePath() : QString();
}

namespace {

// The group's own icon, nil when it has none.
NS::Ref<NS::Image> processGroupOwnIcon(const FWMProcessGroup& group)
{
    const auto& executable = group.executable();
    if (executable && executable->type() == 4) {
        auto workspace = NS::Workspace::sharedWorkspace();
        const QString application = FWPathForSimulatorAppName(executable->path());
        const QString bundlePath = QVApplicationPathForExecutablePath(application);
        NS::Ref<NS::Image> icon;
        if (!bundlePath.isEmpty() && NS::Bundle::bundleWithPath(bundlePath))
            icon = QVWorkspaceExtensions::iOSAppIconAtPath(*workspace, bundlePath);
        else if (!application.isEmpty() && QFileInfo::exists(application))
            icon = FWMSystemIconForFile(bundlePath);
        return icon ? icon : QVWorkspaceExtensions::genericIOSAppIcon(*workspace);
    }
    const QString bundlePath = group.bundlePath();
    if (bundlePath.startsWith(u'/') && QFileInfo::exists(bundlePath))
        return FWMSystemIconForFile(bundlePath);
    return nullptr;
}

} // namespace

NS::Ref<NS::Image> FWMProcessGroup::icon() const
{
    if (auto own = processGroupOwnIcon(*this))
        return own;
    return FWMUnixCommandIcon();
}

NS::Ref<NS::Image> FWMProcessGroup::icon16x16() const
{
    if (!m_icon16x16)
        if (auto image = icon())
            m_icon16x16 = QVImageScaledToSize(*image, NS::Size{16, 16});
    return m_icon16x16;
}

void FWMProcessGroup::addMember(FWMProcess* process)
{
    if (!process || std::find(m_members.begin(), m_members.end(), process) != m_members.end())
        return;
    m_members.push_back(process);
    m_uids.insert(process->uid());
    FWMProcessGroupChange change{1, process};
    fwmNotifyObservers(&change);
}

void FWMProcessGroup::removeMember(FWMProcess* process)
{
    auto it = std::find(m_members.begin(), m_members.end(), process);
    if (it == m_members.end())
        return;
    m_members.erase(it);
    FWMProcessGroupChange change{2, process};
    fwmNotifyObservers(&change);
}

void FWMProcessGroup::updateRunning()
{
    const bool running = std::any_of(m_members.begin(), m_members.end(), [](FWMProcess* p) { return p->isRunning(); });
    if (running == m_isRunning)
        return;
    m_lastStatusChange = NS::Date::now();
    m_isRunning = running;
    FWMProcessGroupChange change{0, nullptr};
    fwmNotifyObservers(&change);
}

void FWMProcessGroup::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    FWMModelObject::initWithPrototype(object, context);
    const auto& prototype = static_cast<const FWMProcessGroup&>(object);
    m_members.reserve(1);
    m_uidGroup = prototype.m_uidGroup;
    m_isRunning = prototype.m_isRunning;
    m_lastStatusChange = prototype.m_lastStatusChange;
    m_executable = context.duplicateOf(prototype.m_executable);
    m_parentApplication = context.duplicateOf(prototype.m_parentApplication);
    m_uids = prototype.m_uids;
    m_dataModel = context.duplicateOf(prototype.m_dataModel).get();
    if (m_dataModel)
        m_dataModel->_cacheProcessGroup(this);
}

QVariant FWMProcessGroup::indexValueForKey(const QString& key) const
{
    if (key == QLatin1String("UIDGroup"))
        return QVariant::fromValue<qulonglong>(m_uidGroup);
    if (key == QLatin1String("executable"))
        return QVIndexable::identity(m_executable.get());
    if (key == QLatin1String("parentApplication"))
        return QVIndexable::identity(m_parentApplication.get());
    return {};
}

void FWMProcessGroup::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeInt32(int32_t(m_uidGroup), QStringLiteral("UIDGroup"));
    coder.encodeObject(NS::wrap(m_executable), QStringLiteral("executable"));
    coder.encodeObject(NS::wrap(m_parentApplication), QStringLiteral("parentApplication"));
    coder.encodeBool(m_isRunning, QStringLiteral("isRunning"));
    coder.encodeObject(m_lastStatusChange ? QVariant::fromValue(*m_lastStatusChange) : QVariant(),
                       QStringLiteral("lastStatusChange"));
    coder.encodeConditionalObject(m_dataModel ? NS::wrap(m_dataModel->self()) : QVariant(), QStringLiteral("dataModel"));
    QVariantList uids;
    for (uint32_t uid : m_uids)
        uids.append(QVariant::fromValue<qulonglong>(uid));
    coder.encodeObject(uids, QStringLiteral("UIDStorage"));
}

bool FWMProcessGroup::initWithCoder(NS::Coder& coder)
{
    m_uidGroup = uint32_t(coder.decodeInt32(QStringLiteral("UIDGroup")));
    m_executable = coder.decodeObjectOfClass<FWMExecutable>(QStringLiteral("executable"));
    m_parentApplication = coder.decodeObjectOfClass<FWMExecutable>(QStringLiteral("parentApplication"));
    m_isRunning = coder.decodeBool(QStringLiteral("isRunning"));
    const QVariant date = coder.decodeObject(QStringLiteral("lastStatusChange"));
    if (date.canConvert<NS::Date>() && date.value<NS::Date>().isValid())
        m_lastStatusChange = date.value<NS::Date>();
    if (coder.containsValueForKey(QStringLiteral("UIDStorage"))) {
        for (const QVariant& v : coder.decodeObject(QStringLiteral("UIDStorage")).toList())
            m_uids.insert(uint32_t(v.toULongLong()));
    } else {
        m_uids.insert(m_uidGroup ? m_uidGroup : FWMDataModel::monitorUserID());
    }
    if (auto model = coder.decodeObjectOfClass<FWMDataModel>(QStringLiteral("dataModel"))) {
        m_dataModel = model.get();
        m_dataModel->_cacheProcessGroup(this);
    }
    return true;
}
