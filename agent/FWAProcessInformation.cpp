#include "FWAProcessInformation.h"

#include "FWKextClient.h"
#include "FWMiscFoundationFunctions.h"

#include "foundation/Bundle.h"

#include <QStringList>

namespace {

class DefaultProcessInformation : public FWAProcessInformation {
public:
    bool processExists(qint32 pid) override { return pid == 0 || FWKextProcessExists(pid); }
    QString pathForPID(qint32 pid) override { return FWPathForPID(pid); }
    QString bundlePathForPID(qint32 pid) override { return FWAApplicationPathForExecutablePath(pathForPID(pid)); }
    QString bundleIdentifierForPID(qint32 pid) override
    {
        const QString path = bundlePathForPID(pid);
        if (path.isEmpty())
            return QString();
        const auto bundle = NS::Bundle::bundleWithPath(path);
        return bundle ? bundle->bundleIdentifier() : QString();
    }
};

std::shared_ptr<FWAProcessInformation>& currentInformation()
{
    static std::shared_ptr<FWAProcessInformation> source = std::make_shared<DefaultProcessInformation>();
    return source;
}

} // namespace

FWAProcessInformation& FWAProcessInformation::shared() { return *currentInformation(); }

void FWAProcessInformation::setShared(std::shared_ptr<FWAProcessInformation> source)
{
    currentInformation() = source ? std::move(source) : std::make_shared<DefaultProcessInformation>();
}

QString FWAApplicationPathForExecutablePath(const QString& executablePath)
{
    if (!executablePath.startsWith(QLatin1Char('/')))
        return QString();
    const QStringList components = executablePath.split(QLatin1Char('/'));
    // The last component is the executable itself; a bundle is a folder above it.
    for (qsizetype i = components.size() - 2; i > 0; --i) {
        if (components.at(i).size() > 4 && components.at(i).endsWith(QStringLiteral(".app")))
            return components.mid(0, i + 1).join(QLatin1Char('/'));
    }
    return QString();
}
