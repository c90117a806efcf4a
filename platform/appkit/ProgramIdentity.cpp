#include "appkit/ProgramIdentity.h"

#include "foundation/Bundle.h"

#include <QFileInfo>

namespace NS {

ProgramIdentity programIdentity(const Bundle& bundle)
{
    const auto info = [&](const char* key) { return bundle.infoDictionary().value(QLatin1String(key)).toString().trimmed(); };
    ProgramIdentity identity;
    identity.executableName = QFileInfo(bundle.executablePath()).fileName();
    if (identity.executableName.isEmpty())
        identity.executableName = QFileInfo(info("CFBundleExecutable")).fileName();
    if (identity.executableName.isEmpty())
        identity.executableName = QStringLiteral("ferrowall");
    identity.applicationName = info("CFBundleDisplayName");
    if (identity.applicationName.isEmpty())
        identity.applicationName = info("CFBundleName");
    if (identity.applicationName.isEmpty())
        identity.applicationName = identity.executableName;
    identity.desktopFileName = info("CFBundleIdentifier");
    return identity;
}

} // namespace NS
