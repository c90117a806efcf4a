#include "foundation/MissingResources.h"

#include <QMutex>
#include <QMutexLocker>

namespace NS {
namespace {
QMutex g_missingResourcesMutex;
QList<MissingResource>& missingResourceRecord()
{
    static QList<MissingResource> list;
    return list;
}
} // namespace

void recordMissingResource(const MissingResource& missing)
{
    QMutexLocker lock(&g_missingResourcesMutex);
    if (!missingResourceRecord().contains(missing))
        missingResourceRecord().append(missing);
}

QList<MissingResource> missingResources()
{
    QMutexLocker lock(&g_missingResourcesMutex);
    return missingResourceRecord();
}

QStringList missingResourceDescriptions()
{
    QStringList lines;
    for (const MissingResource& m : missingResources()) {
        if (m.kind == MissingResourceKind::Image)
            lines << QStringLiteral("image %1").arg(m.name);
        else
            lines << QStringLiteral("string %1: %2").arg(m.table.isEmpty() ? QStringLiteral("Localizable") : m.table, m.name);
    }
    return lines;
}

void clearMissingResources()
{
    QMutexLocker lock(&g_missingResourcesMutex);
    missingResourceRecord().clear();
}

} // namespace NS
