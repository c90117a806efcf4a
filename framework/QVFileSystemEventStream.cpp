#include "QVFileSystemEventStream.h"

#include "foundation/DurableFile.h"
#include "foundation/Format.h"
#include "foundation/RunLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

NS_DEFINE_CLASS(QVFileSystemEvent, 0)
NS_DEFINE_CLASS(QVFileSystemEventStream, 0)

namespace {

QString joinedPath(const QString& directory, const QString& component)
{
    if (component.isEmpty())
        return directory;
    if (directory.endsWith(QLatin1Char('/')))
        return directory + component;
    return directory + QLatin1Char('/') + component;
}

dev_t deviceOfPath(const QString& path)
{
    struct stat st{};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_dev;
}

const char* const flagNames[] = {
    "MustScanSubDirs", "UserDropped", "KernelDropped", "EventIDsWrapped", "HistoryDone", "RootChanged",
    "Mount", "Unmount", "ItemCreated", "ItemRemoved", "ItemInodeMetaMod", "Renamed", "Modified",
    "FinderInfoMod", "ChangeOwner", "XattrMod", "ItemIsFile", "ItemIsDir", "ItemIsSymlink",
};

} // namespace

// --- QVFileSystemEvent -------------------------------------------------------------------------------------------

QString QVFileSystemEvent::absolutePath() const
{
    return joinedPath(m_devicePath, m_deviceRelativePath);
}

QString QVFileSystemEvent::flagsDescription(std::uint32_t flags)
{
    QString out;
    for (std::size_t bit = 0; bit < std::size(flagNames); ++bit)
        if (flags & (1u << bit))
            out += QLatin1Char(' ') + QLatin1String(flagNames[bit]);
    return out;
}

QString QVFileSystemEvent::description() const
{
    return NS::format("<%@ %p path: %@, eventID: %llu, isHistoric: %i, isMarker: %i, moreComing: %i, flags: 0x%x "
                      "(flagsDescription:%@)>",
                      className(), static_cast<const void*>(this), absolutePath(), (unsigned long long)m_eventID,
                      int(m_historic), int(m_marker), int(m_moreComing), m_flags, flagsDescription(m_flags));
}

NS::ObjectRef QVFileSystemEvent::copy() const
{
    auto event = NS::make<QVFileSystemEvent>();
    *event = *this;
    return event;
}

// --- QVFileSystemEventStream -------------------------------------------------------------------------------------

QVFileSystemEventStream::QVFileSystemEventStream(const QString& path, std::uint64_t sinceWhen)
    : m_watchedPath(path), m_sinceWhen(sinceWhen)
{
}

QVFileSystemEventStream::~QVFileSystemEventStream()
{
    m_delegate.reset();
    deleteAllMarkers();
    if (m_stream) {
        m_stream->stop();
        m_stream->invalidate();
        m_stream.reset();
    }
}

NS::Ref<QVFileSystemEventStream> QVFileSystemEventStream::streamForPath(const QString& path)
{
    return NS::make<QVFileSystemEventStream>(path, NS::kFSEventStreamEventIdSinceNow);
}

NS::Ref<QVFileSystemEventStream> QVFileSystemEventStream::streamForPath(const QString& path, std::uint64_t sinceEvent)
{
    return NS::make<QVFileSystemEventStream>(path, sinceEvent);
}

NS::Ref<QVFileSystemEventStream> QVFileSystemEventStream::streamForPathSinceDate(const QString& path,
                                                                                 double secondsSinceReferenceDate)
{
    const dev_t device = deviceOfPath(path);
    if (!device)
        return streamForPath(path);
    return streamForPath(path, NS::FSEventStream::lastEventIdForDeviceBeforeTime(device, secondsSinceReferenceDate));
}

NS::Ref<QVFileSystemEventStream> QVFileSystemEventStream::streamWithDictionaryRepresentation(const QVariantMap& dictionary)
{
    const QString path = joinedPath(dictionary.value(QStringLiteral("devicePath")).toString(),
                                    dictionary.value(QStringLiteral("deviceRelativePath")).toString());
    const dev_t device = deviceOfPath(path);
    if (!device)
        return nullptr;
    const QString uuid = NS::FSEventStream::copyUUIDForDevice(device);
    if (uuid.isEmpty() || uuid != dictionary.value(QStringLiteral("deviceUUID")).toString())
        return nullptr; // another volume is mounted there
    const std::uint64_t last = dictionary.value(QStringLiteral("lastEventID")).toULongLong();
    return streamForPath(path, last ? last : NS::kFSEventStreamEventIdSinceNow);
}

QVariantMap QVFileSystemEventStream::dictionaryRepresentation() const
{
    if (m_devicePath.isEmpty() || m_watchedPath.isEmpty() || m_deviceUUID.isEmpty() || m_lastEventID == 0 || !m_stream)
        return {};
    return QVariantMap{
        {QStringLiteral("devicePath"), m_devicePath},
        {QStringLiteral("deviceRelativePath"), m_watchedPath},
        {QStringLiteral("deviceUUID"), m_deviceUUID},
        {QStringLiteral("lastEventID"), QVariant::fromValue<quint64>(m_lastEventID)},
    };
}

bool QVFileSystemEventStream::prepare()
{
    if (m_stream)
        return true;
    if (!QFileInfo::exists(m_watchedPath))
        return false;
    char resolved[PATH_MAX];
    if (realpath(QFile::encodeName(m_watchedPath).constData(), resolved))
        m_watchedPath = QFile::decodeName(resolved);
    const dev_t device = deviceOfPath(m_watchedPath);
    if (!device)
        return false;
    const QString uuid = NS::FSEventStream::copyUUIDForDevice(device);
    if (uuid.isEmpty())
        return false;
    const QString devicePath = NS::FSEventStream::mountPointForPath(m_watchedPath);
    if (devicePath.isEmpty())
        return false;
    m_deviceUUID = uuid;
    m_devicePath = devicePath;

    std::uint32_t flags = NS::kFSEventStreamCreateFlagUseCFTypes;
    if (m_watchRoot)
        flags |= NS::kFSEventStreamCreateFlagWatchRoot;
    if (m_includeFileEvents)
        flags |= NS::kFSEventStreamCreateFlagFileEvents;
    if (m_noDefer)
        flags |= NS::kFSEventStreamCreateFlagNoDefer;
    if (m_ignoreOwnEvents)
        flags |= NS::kFSEventStreamCreateFlagIgnoreSelf;

    QString relative = m_watchedPath;
    if (relative.size() >= m_devicePath.size() && relative.startsWith(m_devicePath)) {
        if (m_devicePath == QLatin1String("/"))
            relative.remove(0, 1);
        else if (relative.size() > m_devicePath.size() && relative.at(m_devicePath.size()) == QLatin1Char('/'))
            relative.remove(0, m_devicePath.size() + 1);
    }
    m_processingHistoricEvents = m_sinceWhen != NS::kFSEventStreamEventIdSinceNow;

    // The stream is owned here and calls back into this object; it never outlives it.
    m_stream = NS::FSEventStream::createRelativeToDevice(
        device, QStringList{relative}, m_sinceWhen, m_latency, flags,
        [this](std::size_t count, const QStringList& paths, const std::vector<std::uint32_t>& eventFlags,
               const std::vector<NS::FSEventStreamEventId>& ids) { eventCallback(count, paths, eventFlags, ids); });
    if (!m_stream)
        return false;
    if (m_maximumPending)
        m_stream->setMaximumPendingEvents(m_maximumPending);
    const QStringList watched = m_stream->copyPathsBeingWatched();
    if (watched.isEmpty()) {
        m_stream.reset();
        return false;
    }
    m_watchedPath = watched.first();
    m_absoluteWatchedPath = m_watchedPath.startsWith(QLatin1Char('/')) ? m_watchedPath
                                                                        : joinedPath(m_devicePath, m_watchedPath);
    if (m_includeFileEvents && !m_ignoreOwnEvents)
        m_markerPaths = std::make_unique<QStringList>();
    m_stream->scheduleWithRunLoop(NS::RunLoop::current(), QStringList{NS::RunLoopCommonModes});
    return true;
}

bool QVFileSystemEventStream::start()
{
    if (m_watching)
        return true;
    if (!prepare())
        return false;
    if (!m_stream->start())
        return false;
    m_watching = true;
    return true;
}

void QVFileSystemEventStream::stop()
{
    if (!m_watching)
        return;
    m_stream->stop();
    m_watching = false;
}

void QVFileSystemEventStream::flushSync()
{
    if (m_stream)
        m_stream->flushSync();
}

void QVFileSystemEventStream::flushAsync()
{
    if (m_stream)
        m_stream->flushAsync();
}

void QVFileSystemEventStream::setMaximumPendingEvents(std::size_t limit)
{
    m_maximumPending = limit;
    if (m_stream)
        m_stream->setMaximumPendingEvents(limit);
}

void QVFileSystemEventStream::eventCallback(std::size_t count, const QStringList& paths,
                                            const std::vector<std::uint32_t>& flags,
                                            const std::vector<std::uint64_t>& ids)
{
    auto keepAlive = self(); // the delegate may let go of the stream
    auto event = NS::make<QVFileSystemEvent>();
    event->setHistoric(m_processingHistoricEvents);
    event->setDevicePath(m_devicePath);
    for (std::size_t i = 0; i < count; ++i) {
        const QString& path = paths.at(qsizetype(i));
        const bool marker = m_markerPaths && m_markerPaths->contains(path);
        event->setDeviceRelativePath(path);
        event->setFlags(flags[i]);
        event->setEventID(ids[i]);
        event->setMoreComing(i + 1 < count);
        event->setMarker(marker);
        if (auto delegate = m_delegate.lock())
            delegate->eventOccurred(*this, *event);
        if (marker && (flags[i] & NS::kFSEventStreamEventFlagItemRemoved))
            m_markerPaths->removeAll(path);
        if (flags[i] & NS::kFSEventStreamEventFlagHistoryDone) {
            m_processingHistoricEvents = false;
            event->setHistoric(false);
        }
        m_lastEventID = ids[i];
    }
}

QString QVFileSystemEventStream::absolutePathForMarker(const QString& uuid) const
{
    return m_absoluteWatchedPath + QStringLiteral("/.marker-%1").arg(uuid);
}

QString QVFileSystemEventStream::relativePathForMarker(const QString& uuid) const
{
    return m_watchedPath + QStringLiteral("/.marker-%1").arg(uuid);
}

QString QVFileSystemEventStream::absolutePathForRelativeMarkerPath(const QString& relative) const
{
    return joinedPath(m_devicePath, relative);
}

QString QVFileSystemEventStream::writeMarker()
{
    if (!m_markerPaths)
        return QString();
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!NS::DurableFile::writeFile(absolutePathForMarker(uuid), QByteArray()))
        return QString();
    const QString relative = relativePathForMarker(uuid);
    m_markerPaths->append(relative);
    return relative;
}

void QVFileSystemEventStream::removeMarkerWithPath(const QString& relative)
{
    QFile::remove(absolutePathForRelativeMarkerPath(relative));
}

void QVFileSystemEventStream::deleteMarker(const QString& deviceRelativeMarkerPath)
{
    // The path leaves the list when its removal event arrives.
    if (m_markerPaths && m_markerPaths->contains(deviceRelativeMarkerPath))
        removeMarkerWithPath(deviceRelativeMarkerPath);
}

void QVFileSystemEventStream::deleteAllMarkers()
{
    if (!m_markerPaths)
        return;
    const QStringList paths = *m_markerPaths;
    for (const QString& path : paths)
        deleteMarker(path);
}
