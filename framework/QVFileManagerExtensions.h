#pragma once
// File-manager additions: directory tests that follow a final symbolic link or not, a walk from an item up
// through its parents, hidden-item tests, and asynchronous copies and moves that report progress through a
// progress object and their end through a completion handler on the main thread.
//
// Asynchronous copy/move. The work runs on the global queue; the returned progress (file kind, operation
// kind "copying" for moves too, cancellable) gets its totals, byte counts and file counts on the main
// thread, the worker waiting for each update. A directory copy gives every file a child progress for its
// size. The completion handler runs once on the main thread with the error or nil (the worker waits for
// it, so it must not wait for the worker), unless the progress was cancelled before the worker started.
// Cancelling removes the item at the destination.
//   - a missing source: NSCocoaErrorDomain code 4 with the source URL under NSURLErrorKey;
//   - an existing destination is removed first; a failure to remove it is the error;
//   - a move within one volume renames; across volumes it copies with progress, then removes the source
//     (a failed copy leaves the source as it was; a failed removal leaves both and is the error);
//   - a copy failure: the first error the copy recorded (POSIX domain, with the failing path under
//     NSFilePathErrorKey).
// Hidden items are those whose name begins with a dot.

#include "foundation/Error.h"
#include "foundation/Progress.h"

#include <QString>
#include <QUrl>
#include <functional>

namespace QVFileManagerExtensions {

bool directoryExistsAtPath(const QString& path, bool traverseLink);
inline bool directoryExistsAtPath(const QString& path) { return directoryExistsAtPath(path, true); }
// Calls `block` with the path, then with each parent up to and including "/" (for a relative path up to
// its first component), until the block sets `stop`. Never with an empty path.
void enumerateParentsOfItemAtPath(const QString& path, const std::function<void(const QString& path, bool& stop)>& block);
bool isHiddenItemAtURL(const QUrl& url);
bool isHiddenItemAtURL(const QUrl& url, bool includingParents);

using CompletionHandler = std::function<void(const NS::Ref<NS::Error>& error)>;
NS::Ref<NS::Progress> copyItemAtURL(const QUrl& source, const QUrl& destination, CompletionHandler completion);
NS::Ref<NS::Progress> moveItemAtURL(const QUrl& source, const QUrl& destination, CompletionHandler completion);

// Tests: decides whether two paths lie on one volume (default: their file systems' device numbers).
void setSameVolumeTestForTesting(std::function<bool(const QString& source, const QString& destination)> test);

} // namespace QVFileManagerExtensions
