#pragma once
// A file-system event stream on one directory, with a delegate. The stream is made relative to the device
// (volume) holding the directory, so that its position (the last event id and the device's UUID) can be
// saved as a small dictionary and a later stream can resume from there if the same volume is still mounted.
// It reports file-level events on request and can write marker files into the watched directory, whose
// events come back flagged as marker events. Events are delivered on the run loop of the thread that called
// start(), in the common modes; nothing touches the file system before start().
//
// QVFileSystemEvent carries one reported event. One event object is reused for every event of a batch: a
// delegate that keeps an event must copy it.

#include "foundation/FSEvents.h"
#include "foundation/Object.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <memory>

class QVFileSystemEvent : public NS::Object {
    NS_OBJECT(QVFileSystemEvent, NS::Object)
public:
    QVFileSystemEvent() = default;

    bool isHistoric() const { return m_historic; }
    bool isMarker() const { return m_marker; }
    bool moreComing() const { return m_moreComing; }
    std::uint32_t flags() const { return m_flags; }
    QString deviceRelativePath() const { return m_deviceRelativePath; }
    std::uint64_t eventID() const { return m_eventID; }
    QString devicePath() const { return m_devicePath; }

    QString absolutePath() const; // the device path joined with the device-relative path
    bool isHistoryDone() const { return m_flags & NS::kFSEventStreamEventFlagHistoryDone; }
    bool itemCreated() const { return m_flags & NS::kFSEventStreamEventFlagItemCreated; }
    bool itemRemoved() const { return m_flags & NS::kFSEventStreamEventFlagItemRemoved; }
    bool itemRenamed() const { return m_flags & NS::kFSEventStreamEventFlagItemRenamed; }
    bool itemModified() const { return m_flags & NS::kFSEventStreamEventFlagItemModified; }
    bool itemIsFile() const { return m_flags & NS::kFSEventStreamEventFlagItemIsFile; }
    bool itemIsDirectory() const { return m_flags & NS::kFSEventStreamEventFlagItemIsDir; }

    // " MustScanSubDirs ItemCreated ..." : a blank and the name of every set flag, in flag order.
    static QString flagsDescription(std::uint32_t flags);
    // "<QVFileSystemEvent 0x… path: …, eventID: …, isHistoric: …, isMarker: …, moreComing: …, flags: 0x…
    // (flagsDescription: …)>"
    QString description() const override;
    NS::ObjectRef copy() const override; // a new event with the same values

    // Set by the stream.
    void setHistoric(bool v) { m_historic = v; }
    void setMarker(bool v) { m_marker = v; }
    void setMoreComing(bool v) { m_moreComing = v; }
    void setFlags(std::uint32_t v) { m_flags = v; }
    void setDeviceRelativePath(const QString& v) { m_deviceRelativePath = v; }
    void setEventID(std::uint64_t v) { m_eventID = v; }
    void setDevicePath(const QString& v) { m_devicePath = v; }

private:
    bool m_historic = false;
    bool m_marker = false;
    bool m_moreComing = false;
    std::uint32_t m_flags = 0;
    QString m_deviceRelativePath;
    std::uint64_t m_eventID = 0;
    QString m_devicePath;
};

class QVFileSystemEventStream;

class QVFileSystemEventStreamDelegate {
public:
    virtual ~QVFileSystemEventStreamDelegate() = default;
    virtual void eventOccurred(QVFileSystemEventStream& stream, QVFileSystemEvent& event) = 0;
};

class QVFileSystemEventStream : public NS::Object {
    NS_OBJECT(QVFileSystemEventStream, NS::Object)
public:
    QVFileSystemEventStream() = default;
    QVFileSystemEventStream(const QString& path, std::uint64_t sinceWhen); // initWithPath:forEventsSince:
    ~QVFileSystemEventStream() override;

    static NS::Ref<QVFileSystemEventStream> streamForPath(const QString& path); // from now on
    static NS::Ref<QVFileSystemEventStream> streamForPath(const QString& path, std::uint64_t sinceEvent);
    static NS::Ref<QVFileSystemEventStream> streamForPathSinceDate(const QString& path, double secondsSinceReferenceDate);
    // nil when the saved volume is no longer the one mounted there.
    static NS::Ref<QVFileSystemEventStream> streamWithDictionaryRepresentation(const QVariantMap& dictionary);
    // "devicePath", "deviceRelativePath", "deviceUUID", "lastEventID"; empty unless the stream is prepared and
    // has delivered an event.
    QVariantMap dictionaryRepresentation() const;

    // Options; they take effect when the stream is prepared (the first start()).
    std::weak_ptr<QVFileSystemEventStreamDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<QVFileSystemEventStreamDelegate> delegate) { m_delegate = std::move(delegate); }
    bool includeFileEvents() const { return m_includeFileEvents; }
    void setIncludeFileEvents(bool v) { m_includeFileEvents = v; }
    bool watchRoot() const { return m_watchRoot; }
    void setWatchRoot(bool v) { m_watchRoot = v; }
    bool noDefer() const { return m_noDefer; }
    void setNoDefer(bool v) { m_noDefer = v; }
    bool ignoreOwnEvents() const { return m_ignoreOwnEvents; }
    void setIgnoreOwnEvents(bool v) { m_ignoreOwnEvents = v; }
    double latency() const { return m_latency; }
    void setLatency(double seconds) { m_latency = seconds; }

    QString devicePath() const { return m_devicePath; }
    QString watchedPath() const { return m_watchedPath; }
    QString absoluteWatchedPath() const { return m_absoluteWatchedPath; }
    QString deviceUUID() const { return m_deviceUUID; }
    bool isWatching() const { return m_watching; }
    bool isProcessingHistoricEvents() const { return m_processingHistoricEvents; }
    std::uint64_t lastEventID() const { return m_lastEventID; }
    QStringList markerPaths() const { return m_markerPaths ? *m_markerPaths : QStringList(); }

    // YES when watching (already, or after preparing and starting); NO when the stream cannot be made.
    bool start();
    void stop();
    void flushSync();
    void flushAsync();

    // Writes an empty marker file into the watched directory; answers its device-relative path, or a null
    // string when markers are off (no file events, or own events ignored) or the write fails.
    QString writeMarker();
    void deleteMarker(const QString& deviceRelativeMarkerPath);
    void deleteAllMarkers();

    // Events beyond this many waiting for delivery are dropped and reported as one event (see FSEvents.h).
    void setMaximumPendingEvents(std::size_t limit);

    // The underlying stream's callback (also the way tests inject a batch).
    void eventCallback(std::size_t count, const QStringList& paths, const std::vector<std::uint32_t>& flags,
                       const std::vector<std::uint64_t>& ids);

private:
    bool prepare();
    QString absolutePathForMarker(const QString& uuid) const;
    QString relativePathForMarker(const QString& uuid) const;
    QString absolutePathForRelativeMarkerPath(const QString& relative) const;
    void removeMarkerWithPath(const QString& relative);

    std::unique_ptr<NS::FSEventStream> m_stream;
    QString m_watchedPath;
    QString m_absoluteWatchedPath;
    QString m_deviceUUID;
    std::uint64_t m_sinceWhen = NS::kFSEventStreamEventIdSinceNow;
    std::unique_ptr<QStringList> m_markerPaths;
    std::uint64_t m_lastEventID = 0;
    bool m_includeFileEvents = false;
    bool m_watchRoot = false;
    bool m_noDefer = false;
    bool m_ignoreOwnEvents = false;
    bool m_watching = false;
    bool m_processingHistoricEvents = false;
    std::weak_ptr<QVFileSystemEventStreamDelegate> m_delegate;
    double m_latency = 5.0;
    QString m_devicePath;
    std::size_t m_maximumPending = 0; // 0: the stream's default
};
