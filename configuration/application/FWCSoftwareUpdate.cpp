#include "FWCSoftwareUpdate.h"

#include "FWSharedNotificationNames.h"

#include "appkit/Alert.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/Date.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/Format.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Log.h"
#include "foundation/Number.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

#include <QFileInfo>
#include <QProcess>

NS_DEFINE_CLASS(FWCSoftwareUpdate, 0)

NS_PROPERTIES(FWCSoftwareUpdate,
    NS::attribute("lastCheckDate", &FWCSoftwareUpdate::lastCheckDate),
    NS::attribute("isCheckingForUpdate", &FWCSoftwareUpdate::isCheckingForUpdate),
    NS::attribute("checkInterval", &FWCSoftwareUpdate::checkInterval, &FWCSoftwareUpdate::setCheckInterval),
    NS::attribute("checkAutomatically", &FWCSoftwareUpdate::checkAutomatically, &FWCSoftwareUpdate::setCheckAutomatically),
    NS::attribute("showPreReleaseVersions", &FWCSoftwareUpdate::showPreReleaseVersions,
                  &FWCSoftwareUpdate::setShowPreReleaseVersions),
    NS::attribute("canDisableShowPreReleaseVersions", &FWCSoftwareUpdate::canDisableShowPreReleaseVersions))

namespace {

const QString kLastCheckKey = QStringLiteral("SoftwareUpdateLastCheck");
const QString kCheckIntervalKey = QStringLiteral("SoftwareUpdateCheckInterval");
const QString kCheckAutomaticallyKey = QStringLiteral("SoftwareUpdateCheckAutomatically");
const QString kShowPreReleaseVersionsKey = QStringLiteral("SoftwareUpdateShowPreReleaseVersions");
const QString kLastCheckDateDidChange = QStringLiteral("FWSoftwareUpdateLastCheckDateDidChangeNotification");
const QString kCheckingForUpdateDidChange = QStringLiteral("FWSoftwareUpdateCheckingForUpdateDidChangeNotification");

FWCSoftwareUpdate::Environment& updateEnvironment()
{
    static FWCSoftwareUpdate::Environment env = FWCSoftwareUpdate::defaultEnvironment();
    return env;
}

} // namespace

FWCSoftwareUpdate::Environment FWCSoftwareUpdate::defaultEnvironment()
{
    Environment env;
    env.applicationPath = NS::Paths::resolve(QStringLiteral("/Library/Ferrowall/Ferrowall Software Update.app"));
    env.openURLWithApplication = [](const QString& applicationPath, const QString& url) {
        const auto bundle = NS::Bundle::bundleWithPath(applicationPath);
        const QString executable = bundle ? bundle->executablePath() : QString();
        if (executable.isEmpty() || !QProcess::startDetached(executable, {url}))
            NS::Log("configuration: the software update application at %@ could not be started", applicationPath);
    };
    env.showAlert = [](const QString& message, NS::Window* sheetWindow) {
        auto alert = NS::make<NS::Alert>();
        alert->setMessageText(message);
        alert->addButtonWithTitle(QStringLiteral("OK"));
        if (sheetWindow)
            alert->beginSheetModalForWindow(std::static_pointer_cast<NS::Window>(sheetWindow->self()), {});
        else
            alert->runModal();
    };
    return env;
}

void FWCSoftwareUpdate::setEnvironment(Environment env) { updateEnvironment() = std::move(env); }

FWCSoftwareUpdate::~FWCSoftwareUpdate()
{
    if (m_observing)
        NS::DistributedNotificationCenter::defaultCenter().removeObserver(this);
}

void FWCSoftwareUpdate::initSharedInstance()
{
    QVSingleton::initSharedInstance();
    lastCheckDateDidChange();
    auto& center = NS::DistributedNotificationCenter::defaultCenter();
    const std::weak_ptr<FWCSoftwareUpdate> weak = std::static_pointer_cast<FWCSoftwareUpdate>(self());
    center.addObserver(this, kLastCheckDateDidChange, {}, [weak](const QString&, const QString&, const QVariantMap&) {
        if (auto me = weak.lock())
            me->lastCheckDateDidChange();
    });
    center.addObserver(this, kCheckingForUpdateDidChange, {},
                       [weak](const QString&, const QString&, const QVariantMap& userInfo) {
                           if (auto me = weak.lock())
                               me->checkingForUpdateDidChange(userInfo);
                       });
    m_observing = true;
}

QVariant FWCSoftwareUpdate::defaultsObjectForKey(const QString& key) const
{
    return NS::UserDefaults::standardUserDefaults()->persistentDomainForName(FWCSoftwareUpdateDomain).value(key);
}

void FWCSoftwareUpdate::setDefaultsObject(const QVariant& value, const QString& key)
{
    auto defaults = NS::UserDefaults::standardUserDefaults();
    // The update app keeps more in its domain than these settings: the whole domain goes back.
    QVariantMap domain = defaults->persistentDomainForName(FWCSoftwareUpdateDomain);
    if (value.isValid())
        domain.insert(key, value);
    else
        domain.remove(key);
    if (!defaults->setPersistentDomain(domain, FWCSoftwareUpdateDomain))
        NS::Log("configuration: the software update settings could not be written");
}

qint64 FWCSoftwareUpdate::checkInterval() const
{
    const QVariant value = defaultsObjectForKey(kCheckIntervalKey);
    return NS::isNumber(value) ? value.toLongLong() : 86400;
}

void FWCSoftwareUpdate::setCheckInterval(qint64 seconds)
{
    changeValue(QStringLiteral("checkInterval"), [&] { setDefaultsObject(QVariant(seconds), kCheckIntervalKey); });
}

bool FWCSoftwareUpdate::checkAutomatically() const
{
    const QVariant value = defaultsObjectForKey(kCheckAutomaticallyKey);
    return NS::isNumber(value) && value.toBool();
}

void FWCSoftwareUpdate::setCheckAutomatically(bool on)
{
    changeValue(QStringLiteral("checkAutomatically"), [&] { setDefaultsObject(QVariant(on), kCheckAutomaticallyKey); });
}

bool FWCSoftwareUpdate::showPreReleaseVersions() const
{
    const QVariant value = defaultsObjectForKey(kShowPreReleaseVersionsKey);
    return NS::isNumber(value) && value.toBool();
}

void FWCSoftwareUpdate::setShowPreReleaseVersions(bool on)
{
    changeValue(QStringLiteral("showPreReleaseVersions"),
                [&] { setDefaultsObject(QVariant(on), kShowPreReleaseVersionsKey); });
}

void FWCSoftwareUpdate::lastCheckDateDidChange()
{
    QVariant date = defaultsObjectForKey(kLastCheckKey);
    if (date.typeId() != qMetaTypeId<NS::Date>())
        date = QVariant();
    setAndNotify(QStringLiteral("lastCheckDate"), m_lastCheckDate, date);
}

void FWCSoftwareUpdate::checkingForUpdateDidChange(const QVariantMap& userInfo)
{
    setCheckingForUpdate(userInfo.value(QStringLiteral("checkingForUpdate")).toBool());
}

void FWCSoftwareUpdate::setCheckingForUpdate(bool on)
{
    setAndNotify(QStringLiteral("isCheckingForUpdate"), m_checkingForUpdate, on);
}

void FWCSoftwareUpdate::checkForUpdate(NS::Window* sheetWindow)
{
    const Environment& env = updateEnvironment();
    if (!QFileInfo::exists(env.applicationPath)) {
        if (env.showAlert)
            env.showAlert(NS::format("Software Update application not found at %@", env.applicationPath), sheetWindow);
        return;
    }
    if (env.openURLWithApplication)
        env.openURLWithApplication(env.applicationPath, FWCSoftwareUpdateCheckManuallyURL);
}
