#pragma once
// Progress of a piece of work, in units, with child progresses for sub-tasks, cancellation and the user-info
// entries of file operations. Thread-safe: counts may be updated from any thread; key-value observers of
// "completedUnitCount", "totalUnitCount" and "fractionCompleted" are told on the thread that made the change.
//
// Children. While a progress is current on a thread (becomeCurrentWithPendingUnitCount), a progress made on
// that thread with progressWithTotalUnitCount becomes its child for the pending unit count: the child's
// fraction counts towards the parent, and when the child completes, the pending units are added to the
// parent's completed count. resignCurrent() with no child made adds the pending units at once.
//
// Cancellation. cancel() marks the progress and its children cancelled and calls the cancellation handler
// once, on the cancelling thread; a handler set after cancellation runs at once.

#include "foundation/Object.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <mutex>
#include <vector>

namespace NS {

inline const QString ProgressKindFile = QStringLiteral("NSProgressKindFile");
inline const QString ProgressFileOperationKindKey = QStringLiteral("NSProgressFileOperationKindKey");
inline const QString ProgressFileOperationKindCopying = QStringLiteral("NSProgressFileOperationKindCopying");
inline const QString ProgressFileTotalCountKey = QStringLiteral("NSProgressFileTotalCountKey");
inline const QString ProgressFileCompletedCountKey = QStringLiteral("NSProgressFileCompletedCountKey");
inline const QString ProgressFileURLKey = QStringLiteral("NSProgressFileURLKey");
inline const QString ProgressFileIconKey = QStringLiteral("NSProgressFileIconKey");

class Progress : public Object {
    NS_OBJECT(Progress, Object)
public:
    Progress() = default;
    // A progress for `total` units; the child of the thread's current progress when there is one.
    static Ref<Progress> progressWithTotalUnitCount(qint64 total);
    // A progress that is nobody's child.
    static Ref<Progress> discreteProgressWithTotalUnitCount(qint64 total);
    static Ref<Progress> currentProgress(); // of the calling thread; nil when none

    void becomeCurrentWithPendingUnitCount(qint64 pending);
    void resignCurrent();

    qint64 totalUnitCount() const;
    void setTotalUnitCount(qint64 total);
    qint64 completedUnitCount() const;
    void setCompletedUnitCount(qint64 completed);
    double fractionCompleted() const; // children included; 0 when the total is 0 or less
    bool isFinished() const;          // completed >= total > 0

    QString kind() const;
    void setKind(const QString& kind);
    QVariantMap userInfo() const;
    void setUserInfoObject(const QVariant& value, const QString& key); // nil removes
    // The file entries of the user info.
    QString fileOperationKind() const { return userInfo().value(ProgressFileOperationKindKey).toString(); }
    void setFileOperationKind(const QString& v) { setUserInfoObject(v, ProgressFileOperationKindKey); }
    qint64 fileTotalCount() const { return userInfo().value(ProgressFileTotalCountKey).toLongLong(); }
    void setFileTotalCount(qint64 v) { setUserInfoObject(v, ProgressFileTotalCountKey); }
    qint64 fileCompletedCount() const { return userInfo().value(ProgressFileCompletedCountKey).toLongLong(); }
    void setFileCompletedCount(qint64 v) { setUserInfoObject(v, ProgressFileCompletedCountKey); }
    QUrl fileURL() const { return userInfo().value(ProgressFileURLKey).toUrl(); }
    void setFileURL(const QUrl& v) { setUserInfoObject(v, ProgressFileURLKey); }

    bool isCancellable() const;
    void setCancellable(bool cancellable);
    bool isCancelled() const;
    void cancel();
    void setCancellationHandler(std::function<void()> handler);

    std::vector<Ref<Progress>> children() const;

private:
    void childChanged();
    void childFinished(Progress* child);
    void notifyCountsChanged(const QString& key);

    mutable std::recursive_mutex m_mutex;
    qint64 m_total = 0;
    qint64 m_completed = 0;
    QString m_kind;
    QVariantMap m_userInfo;
    bool m_cancellable = true;
    bool m_cancelled = false;
    std::function<void()> m_cancellationHandler;
    Weak<Progress> m_parent;
    qint64 m_pendingInParent = 0; // the units this child stands for in its parent
    bool m_reportedFinished = false;
    std::vector<Ref<Progress>> m_children;
    // While current: the pending units and whether a child took them.
    qint64 m_pending = 0;
    bool m_pendingTaken = false;
};

} // namespace NS
