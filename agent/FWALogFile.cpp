#include "FWALogFile.h"

#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

QString FWLogFilePath(int domainMask, const QString& path)
{
    if (!path.isNull())
        return path;
    QString library;
    if (domainMask & FWUserDomainMask) {
        const QString home = NS::Paths::homeDirectory();
        if (!home.isEmpty())
            library = home + QStringLiteral("/Library");
    } else if (domainMask & FWLocalDomainMask) {
        library = NS::Paths::resolve(QStringLiteral("/Library"));
    }
    if (library.isEmpty())
        return QString();
    const auto bundle = NS::Bundle::mainBundle();
    QString name = bundle ? bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString() : QString();
    if (name.isEmpty() && bundle)
        name = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleExecutable")).toString();
    // A program run outside its bundle is named after its executable.
    if (name.isEmpty())
        name = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).fileName();
    // A name is one file name: nothing from the bundle may lead the log elsewhere.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QStringLiteral("..") || name == QStringLiteral("."))
        return QString();
    return library + QStringLiteral("/Logs/") + name + QStringLiteral(".log");
}

QString FWPreviousLogFilePath(const QString& logFile)
{
    QString base = logFile;
    if (base.endsWith(QStringLiteral(".log")))
        base.chop(4);
    return base + QStringLiteral(".previous.log");
}

bool FWRedirectStandardErrorToLogFile(int domainMask, const QString& path, FILE* streamForTesting)
{
    const QString file = FWLogFilePath(domainMask, path);
    bool writable = false;
    if (!file.isEmpty()) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        // Each start begins a fresh log, but the run before it (a crash, a failed start) is kept once beside it.
        const QString previous = FWPreviousLogFilePath(file);
        if (QFileInfo(file).isFile() && QFileInfo(file).size() > 0) {
            QFile::remove(previous);
            QFile::rename(file, previous);
        }
        QFile log(file);
        writable = log.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    if (writable) {
        FILE* stream = streamForTesting ? streamForTesting : stderr;
        writable = std::freopen(QFile::encodeName(file).constData(), "a", stream) != nullptr;
    }
    if (!writable)
        NS::Log("%s: can't write to file:%@", "3.7.1 (4722)", file);
    return writable;
}
