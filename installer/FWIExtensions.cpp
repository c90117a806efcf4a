#include "FWIExtensions.h"

#include "FWILog.h"
#include "FWISystem.h"
#include "QVShell.h"

#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <QFile>
#include <QFileInfo>

bool FWIWriteFile(QVShell& shell, const QByteArray& contents, const QString& owner, const QString& mode,
                  const QString& path)
{
    const QString temporary = NS::Paths::temporaryDirectory()
        + QStringLiteral("io.quorv.FerrowallInstaller.temp.%1").arg(QFileInfo(path).fileName());
    QFile file(temporary);
    // A file left by someone else is not written through: it is replaced.
    QFile::remove(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(contents) != contents.size()) {
        FWILog(FWILogError, QStringLiteral("Error writing temporary plist file: %@"), temporary);
        return false;
    }
    file.close();
    shell.setVariable(QStringLiteral("TMPFILE"), temporary);
    shell.setVariable(QStringLiteral("PLIST"), path);
    // The temporary file is moved beside the destination (out of the user's reach), checked to be a plain
    // file, and copied into a file of root's own: the moved file keeps the user's inode, and a descriptor
    // the user still held on it could otherwise rewrite a root file (a unit, the digests) later.
    const int status = shell.executeCommandWithFormat(
        QStringLiteral("{ /bin/rm -f \"$PLIST\" \"$PLIST.new\" && /bin/mv \"$TMPFILE\" \"$PLIST.new\" && [ -f \"$PLIST.new\" ] && [ ! -L \"$PLIST.new\" ]"
                       " && /bin/cp \"$PLIST.new\" \"$PLIST\" && /bin/chown %@ \"$PLIST\" && /bin/chmod %@ \"$PLIST\"; } 2>&1; s=$?; /bin/rm -f \"$PLIST.new\"; exit $s"),
        FWISystemOwner(owner), mode);
    QFile::remove(temporary);
    if (status == 0)
        return true;
    FWILog(FWILogError, QStringLiteral("Error writing plist: %@"), shell.lastCommandOutputString());
    return false;
}

bool FWIWritePlist(QVShell& shell, const QVariantMap& plist, const QString& owner, const QString& mode,
                   const QString& path)
{
    QString error;
    const QByteArray data = NS::PropertyList::write(plist, NS::PropertyList::Format::XML, &error);
    if (data.isEmpty()) {
        FWILog(FWILogError, QStringLiteral("Error writing temporary plist file: %@"), path);
        return false;
    }
    return FWIWriteFile(shell, data, owner, mode, path);
}
