// The outside text the diagnostics report reads: a system log (any bytes, taken as ISO Latin 1) and a folder
// listing (one name per line). The excerpt must only ever quote lines of the log, in order, each once; the
// names chosen for copying must be names of the listing that stay inside their folder's naming rules.

#include "FuzzSupport.h"

#include "FWCDiagnosticsReport.h"

#include <QSet>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    qint64 previous = -1;
    for (const QString& line : FWCDiagnosticsLogExcerpt(bytes).split(u'\n')) {
        if (line.isEmpty() || line == QLatin1String("========"))
            continue;
        if (!line.startsWith(QLatin1String("[_")))
            abort();
        const qint64 index = line.mid(2, line.indexOf(QLatin1String("_]")) - 2).toLongLong();
        if (index <= previous)
            abort();
        previous = index;
    }
    const QStringList names = QString::fromUtf8(bytes).split(u'\n');
    const QSet<QString> listed(names.cbegin(), names.cend());
    QHash<QString, int> perKind;
    for (const QString& name : FWCDiagnosticsCrashReportsToCopy(names)) {
        if (!listed.contains(name))
            abort();
        if (++perKind[FWCDiagnosticsCrashReportKind(name)] > 10)
            abort();
    }
    return 0;
}
