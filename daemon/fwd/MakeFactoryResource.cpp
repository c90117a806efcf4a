// Build step: writes the factory rules resource the daemon reads at start, made from the built-in rules and
// sealed with the default factory keys. Usage: fwd_make_factory_resource <output path>.

#include "FWDConfigurationArchive.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDFactoryRules.h"

#include "foundation/Values.h"

#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    const NS::Ref<FWDConfiguration> builtIn = FWDBuiltInSettings();
    QVariantList rules;
    for (const NS::Ref<FWModelObject>& object : builtIn->storedObjects())
        rules.append(NS::wrap(object));
    const QVariantMap dictionary{{QStringLiteral("factoryRuleSetVersion"), qint64(builtIn->configVersion())},
                                 {QStringLiteral("factoryRuleSet"), rules}};
    const FWDConfigurationKeys keys = FWDConfigurationKeys::defaults();
    const QByteArray data = FWDMakeFactoryFileData(dictionary, keys.factoryCipherKey, keys.factoryDigestKey);
    QFile file(QFile::decodeName(argv[1]));
    if (data.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
