#pragma once
// Files written as root through the privileged shell.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class QVShell;

// Writes a file as root: the contents go to a temporary file first, which a root command moves beside the
// destination and copies into a new file of its own with the owner and mode. Errors are logged; answers
// whether it worked.
bool FWIWriteFile(QVShell& shell, const QByteArray& contents, const QString& owner, const QString& mode,
                  const QString& path);
// The same with an XML property list.
bool FWIWritePlist(QVShell& shell, const QVariantMap& plist, const QString& owner, const QString& mode,
                   const QString& path);
