// A snapshot file (".nms", anyone can hand the monitor one): read as the monitor opens it. A file that reads
// must yield a model that can be duplicated for a new snapshot (which keeps every connection, or folds other
// users' into fewer), archived again and read back with the duplicate's connections.

#include "FuzzSupport.h"

#include "FWMConnectionSet.h"
#include "FWMConnectionsDocumentSaveContext.h"
#include "FWMDataModel.h"
#include "FWMRunLoopPerformer.h"
#include "FWMTrafficHistory.h"

#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "foundation/RunLoop.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    NS::Clock::useVirtualTime(800000000.0);
    FWMDataModel::setMonitorUserID(1001);
    FWMDataModel::setSharedPreferenceSource([](const QString&) { return QVariant(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/fuzz/input.nms"));
    NS::Ref<NS::Error> error;
    {
        NS::Ref<FWMDataModel> model = FWMDataModel::modelWithSnapshotData(
            QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)), url, &error);
        if (!model) {
            if (!error)
                abort();
            return 0;
        }
        if (model->isLiveModel() || !model->logicalConnections())
            abort();
        NS::Ref<FWMDataModel> copy = model->snapshotDuplicate();
        // Other users' connections may be folded into anonymous totals (as the model of their process
        // group asks, which a file may make any model), never added.
        if (copy->logicalConnections()->count() > model->logicalConnections()->count())
            abort();
        QString why;
        const QByteArray again = FWMConnectionsDocumentSaveContext::archiveDataModel(*copy, &why);
        // Text a property list cannot hold (a NUL character) reads from a crafted file but cannot be
        // written again: that save answers an error.
        if (again.isEmpty() && why.isEmpty())
            abort();
        if (!again.isEmpty()) {
            NS::Ref<FWMDataModel> back = FWMDataModel::modelWithSnapshotData(again, url, &error);
            if (!back || back->logicalConnections()->count() != copy->logicalConnections()->count()) {
                fprintf(stderr, "the duplicate's archive did not read back\n");
                abort();
            }
            back->invalidate();
        }
        copy->invalidate();
        model->invalidate();
    }
    // What the models queued for the end of the pass (recomputations of dates) runs and lets go.
    NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::now());
    return 0;
}
