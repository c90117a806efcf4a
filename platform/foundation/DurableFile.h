#pragma once
// The one way the programs write a file they keep (preferences, snapshots, captures, backups, reports,
// cached images): the new contents go into a temporary file beside the old one, every write is checked,
// the file is synchronised to disk and closed (both checked), then renamed over the old name and the folder
// synchronised. Until the rename the old file is untouched, so a failure at any step (a full disk above
// all) leaves it whole, and the caller hears why; a temporary file that did not make it is removed.
//
// Writers that produce their data as they go (a capture, a zip) write through the object; one-shot writers
// use `writeFile`. Writers that hand the descriptor to a library (libarchive) report that library's failure
// with `fail()` so that `commit()` refuses.
//
// Only a regular file is ever replaced: a folder, a device, a FIFO or a socket at the name is refused. A
// symbolic link at the path is written through (its target is replaced) unless the options say `noFollow`,
// where the name itself is replaced, or refused with `Existing::Keep`. A link is written through only when
// it belongs to the writer, to root, or to the owner of a folder nobody else may write: one planted by
// another user (in a shared folder) fails the write.
//
// A writer killed before its rename leaves its temporary file; the first write into a folder in a process
// removes the writer's own temporaries there that are older than the process and no live writer holds.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace NS {

class DurableFile {
public:
    enum class Existing {
        Replace, // an old file at the name is replaced by the new one
        Keep,    // the name must be free when the file is put in place; anything there stays (EEXIST)
    };
    struct Options {
        Existing existing = Existing::Replace;
        // The new file's permission bits. Unset (-1): those of the file it replaces, else 0666 less the umask.
        int mode = -1;
        bool noFollow = false;
    };

    explicit DurableFile(const QString& path);
    DurableFile(const QString& path, Options options);
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;
    ~DurableFile(); // an uncommitted temporary file is removed

    // Makes the temporary file beside the path; false (with the reason) when it cannot be made.
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    // Writes all of the bytes or fails; after a failure every later write and the commit fail too.
    bool write(const char* data, qsizetype size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    // The bytes written through `write` so far.
    qint64 size() const { return m_size; }
    // The temporary file's descriptor, for a library that writes to it itself.
    int handle() const { return m_fd; }
    // Records a failure met outside `write` (errno-style code and what was being done).
    void fail(int error, const QString& what);
    // Synchronises, closes and puts the file in place (see above); false with the reason on any failure.
    bool commit();
    // Removes the temporary file; the old file stays as it was.
    void cancel();

    const QString& path() const { return m_path; }
    // The errno of the first failure (0 when none) and a sentence naming the file and the step.
    int error() const { return m_error; }
    const QString& errorString() const { return m_errorString; }

    // Writes the whole data as one durable file; false with the reason in *error.
    static bool writeFile(const QString& path, const QByteArray& data, QString* error = nullptr);
    static bool writeFile(const QString& path, const QByteArray& data, Options options, QString* error = nullptr);

private:
    bool failWith(int error, const QString& what);
    bool resolveLinks();
    void removeTemporary();

    QString m_path;       // as given
    QString m_targetPath; // the name that is replaced (a followed link's target)
    Options m_options;
    int m_dir = -1;
    int m_fd = -1;
    QByteArray m_name;     // the target's name in its folder
    QByteArray m_tempName; // the temporary file's name in the same folder
    int m_error = 0;
    qint64 m_size = 0;
    QString m_errorString;
    bool m_committed = false;
};

// Moves a file that cannot be used out of the way, beside itself, under its name with the extension
// (".rejected", ".invalid", ...) and a number when that name is taken ("<name>.<ext>-2"): nothing is ever
// replaced. Answers the new name, or an empty string (errno set) when nothing moved.
QString keepFileAside(int directory, const QString& name, const QString& extension);
// The same for a path; answers the new path, or empty.
QString keepFileAside(const QString& path, const QString& extension);

} // namespace NS
