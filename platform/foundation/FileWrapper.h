#pragma once
// File wrappers: the in-memory form of a file as documents and text attachments carry it. Only regular
// files are modelled: their contents, the name the wrapper has in its parent (filename) and the name it
// would like to have (preferredFilename). Nothing here reads or writes the file system.

#include "foundation/Object.h"

#include <QByteArray>
#include <QString>

namespace NS {

class FileWrapper : public Object {
    NS_OBJECT(FileWrapper, Object)
public:
    FileWrapper() = default;
    // A regular file with the given contents and no names yet.
    explicit FileWrapper(const QByteArray& contents) : m_contents(contents) {}
    static Ref<FileWrapper> regularFileWithContents(const QByteArray& contents);

    bool isRegularFile() const { return true; }
    bool isDirectory() const { return false; }
    QByteArray regularFileContents() const { return m_contents; }

    // Empty until set.
    QString filename() const { return m_filename; }
    void setFilename(const QString& name) { m_filename = name; }
    QString preferredFilename() const { return m_preferredFilename; }
    void setPreferredFilename(const QString& name) { m_preferredFilename = name; }

private:
    QByteArray m_contents;
    QString m_filename;
    QString m_preferredFilename;
};

} // namespace NS
