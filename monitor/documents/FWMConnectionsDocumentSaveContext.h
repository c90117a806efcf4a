#pragma once
// One save of a connections document: a duplicate of the model taken on the main thread when the save
// starts (the only part of a save the user waits for), archived on a background queue while the save panel
// is still open, and written atomically once the user has chosen a file. Cancelling makes the archiver
// store nil for every further object; a cancelled archive is never written.
//
// The background task touches only the duplicate, its archiver and its buffer; the main thread reads the
// buffer only once it has been published. The last reference to the context is always let go on the main
// thread, so the duplicate model is freed there.

#include "foundation/Object.h"

#include <QByteArray>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace NS {
class Error;
}
class FWMDataModel;

class FWMConnectionsDocumentSaveContext : public NS::Object {
    NS_OBJECT(FWMConnectionsDocumentSaveContext, NS::Object)
public:
    FWMConnectionsDocumentSaveContext() = default;
    ~FWMConnectionsDocumentSaveContext() override;
    // Duplicates the model on the calling thread (the main thread).
    static NS::Ref<FWMConnectionsDocumentSaveContext> contextWithDataModel(const FWMDataModel& model);

    const NS::Ref<FWMDataModel>& copyOfDataModel() const { return m_copy; }
    // Starts the keyed archive (binary property list, the model under "root") on the global queue.
    void beginArchivingInBackground();
    bool didFinishArchiving() const;
    QByteArray archivedData() const;
    void cancelArchiving() { m_didCancel.store(true); }
    bool didCancel() const { return m_didCancel.load(); }
    // Blocks until the background archive is published or `timeoutMs` passed; answers whether it is.
    bool waitUntilArchived(int timeoutMs) const;

    // Writes the finished archive to a file URL: waits for the archive while serving the main run loop in
    // the modal-panel mode (0.2 s at a time; `willWait` is called once when the first wait did not see it
    // finished, to show progress), then writes atomically. A cancelled archive writes nothing and answers
    // true. Without a context: false with NSCocoaErrorDomain 512 (NSURL in the user info); a failed write:
    // false with NSCocoaErrorDomain 512 and the system's reason, the file left as it was.
    static bool writeArchivedDataToURL(FWMConnectionsDocumentSaveContext* context, const QUrl& url,
                                       NS::Ref<NS::Error>* error, const std::function<void()>& willWait = {});

    // The archive of a model as the background task writes it (binary property list, "root").
    static QByteArray archiveDataModel(const FWMDataModel& model, QString* error = nullptr,
                                       const std::function<bool()>& cancelled = {});

private:
    void publish(QByteArray data);

    NS::Ref<FWMDataModel> m_copy;
    std::atomic<bool> m_didCancel{false};
    std::atomic<bool> m_started{false};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_finished;
    QByteArray m_archivedData;
    bool m_didFinish = false;
};
