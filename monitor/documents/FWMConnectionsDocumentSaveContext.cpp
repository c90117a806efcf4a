#include "FWMConnectionsDocumentSaveContext.h"

#include "FWMDataModel.h"

#include "foundation/DispatchQueue.h"
#include "foundation/DurableFile.h"
#include "foundation/Error.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <QFileInfo>

#include <chrono>

NS_DEFINE_CLASS(FWMConnectionsDocumentSaveContext, 0)

NS::Ref<FWMConnectionsDocumentSaveContext> FWMConnectionsDocumentSaveContext::contextWithDataModel(const FWMDataModel& model)
{
    auto context = NS::make<FWMConnectionsDocumentSaveContext>();
    context->m_copy = model.snapshotDuplicate();
    return context;
}

FWMConnectionsDocumentSaveContext::~FWMConnectionsDocumentSaveContext()
{
    if (m_copy)
        m_copy->invalidate();
}

QByteArray FWMConnectionsDocumentSaveContext::archiveDataModel(const FWMDataModel& model, QString* error,
                                                               const std::function<bool()>& cancelled)
{
    try {
        NS::KeyedArchiver archiver;
        if (cancelled)
            archiver.setWillEncodeObject([&cancelled](const NS::ObjectRef& object) {
                return cancelled() ? NS::ObjectRef() : object;
            });
        archiver.encodeObject(NS::wrap(std::const_pointer_cast<NS::Object>(model.self())), QStringLiteral("root"));
        return archiver.finishEncoding();
    } catch (const NS::Exception& e) {
        if (error)
            *error = e.name() + QStringLiteral(": ") + e.reason();
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return {};
}

void FWMConnectionsDocumentSaveContext::beginArchivingInBackground()
{
    if (!m_copy || m_started.exchange(true))
        return;
    auto keep = std::static_pointer_cast<FWMConnectionsDocumentSaveContext>(self());
    NS::DispatchQueue::global()->async([keep]() mutable {
        QString why;
        QByteArray data = archiveDataModel(*keep->m_copy, &why, [raw = keep.get()] { return raw->didCancel(); });
        if (data.isEmpty() && !keep->didCancel())
            NS::Log(QStringLiteral("Snapshot archive failed: %1").arg(why));
        keep->publish(std::move(data));
        // The duplicate must be freed where it was made.
        NS::DispatchQueue::main()->async([keep = std::move(keep)] {});
    });
}

void FWMConnectionsDocumentSaveContext::publish(QByteArray data)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_archivedData = std::move(data);
        m_didFinish = true;
    }
    m_finished.notify_all();
}

bool FWMConnectionsDocumentSaveContext::didFinishArchiving() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_didFinish;
}

QByteArray FWMConnectionsDocumentSaveContext::archivedData() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_archivedData;
}

bool FWMConnectionsDocumentSaveContext::waitUntilArchived(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_didFinish; });
}

bool FWMConnectionsDocumentSaveContext::writeArchivedDataToURL(FWMConnectionsDocumentSaveContext* context,
                                                               const QUrl& url, NS::Ref<NS::Error>* error,
                                                               const std::function<void()>& willWait)
{
    auto fail = [&](const QString& reason) {
        if (error) {
            QVariantMap info{{NS::URLErrorKey, url}};
            if (!reason.isEmpty())
                info.insert(NS::LocalizedFailureReasonErrorKey, reason);
            *error = NS::Error::errorWithDomain(NS::CocoaErrorDomain, 512, info);
        }
        return false;
    };
    if (!context)
        return fail({});
    bool looked = false;
    bool toldWaiting = false;
    while (!context->didFinishArchiving()) {
        if (looked && !toldWaiting) {
            toldWaiting = true;
            if (willWait)
                willWait();
        }
        const NS::Date limit = NS::Date::now().dateByAddingTimeInterval(0.2);
        const bool ran = NS::RunLoop::current()->runMode(NS::ModalPanelRunLoopMode, limit);
        // A loop with nothing to serve answers at once: wait for the archive itself instead of spinning.
        if (!ran)
            context->waitUntilArchived(200);
        looked = true;
    }
    if (context->didCancel())
        return true;
    const QByteArray data = context->archivedData();
    if (data.isEmpty())
        return fail(QStringLiteral("the snapshot could not be archived"));
    if (!url.isLocalFile())
        return fail(QStringLiteral("not a file URL"));
    QString why;
    if (!NS::DurableFile::writeFile(url.toLocalFile(), data, &why))
        return fail(why);
    return true;
}
