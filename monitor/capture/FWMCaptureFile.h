#pragma once
// The file a capture writes into, in place: what was written is at the file's name from the first record to
// the end, so that a monitor that ends in the middle of a capture (killed, crashed, the machine stopped)
// leaves the records it had written, readable by packet analysers, where the user asked for them.
//
// Opening: the pcap file header goes into a new hidden file beside the name, which is synchronised and then
// renamed over the name (the folder synchronised too): an earlier file at the name is replaced as a whole,
// never written through (a hard link to it elsewhere keeps its contents, a symbolic link at the name is
// replaced, not followed), and a folder, device, FIFO or socket at the name is refused. A failure before the
// rename leaves the earlier file as it was and removes the hidden one. From then on records are appended to
// the file at the name; the file is synchronised at most every `kSyncInterval` seconds of the clock while the
// capture runs, and when it is closed.
//
// Every step's failure is answered with false and a sentence naming the file and the step (errorString);
// after one, every later write fails too and the file holds what was written before it.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class FWMCaptureFile {
public:
    static constexpr double kSyncInterval = 5.0;

    explicit FWMCaptureFile(const QString& path);
    FWMCaptureFile(const FWMCaptureFile&) = delete;
    FWMCaptureFile& operator=(const FWMCaptureFile&) = delete;
    ~FWMCaptureFile(); // closes the file as `close` does, without telling anyone

    // Puts a new file holding `header` at the path (see above).
    bool open(const QByteArray& header);
    // Whether `open` could make the new file (a failure after that is one of writing it: a full disk).
    bool madeNewFile() const { return m_madeNewFile; }
    bool isOpen() const { return m_fd >= 0; }
    // Appends all of the bytes or fails.
    bool write(const QByteArray& data);
    // The bytes in the file (the header included).
    qint64 size() const { return m_size; }
    // Synchronises the file to disk when the last synchronisation is `kSyncInterval` seconds old.
    bool synchroniseIfDue();
    // Synchronises and closes the file; false with the reason.
    bool close();

    const QString& path() const { return m_path; }
    const QString& errorString() const { return m_errorString; }

private:
    bool failWith(int error, const QString& what);
    void removeHidden();

    QString m_path;
    int m_dir = -1;
    int m_fd = -1;
    QByteArray m_name;
    QByteArray m_hiddenName; // the new file's name until it is renamed over m_name
    qint64 m_size = 0;
    double m_lastSync = 0; // the clock's time of the last synchronisation
    int m_error = 0;
    QString m_errorString;
    bool m_madeNewFile = false;
};
