#pragma once
// The network side of an update check: one session that fetches the feed (a data task) and downloads the
// archive (a download task into a temporary file), with progress, cancellation and a redirect decision
// that the owner makes for every redirect before it is followed. Events arrive on the main thread's run
// loop. QVSUQtURLSession is the real one (Qt Network: HTTPS with the system's certificate validation, no
// local cache); tests may put a scripted one in its place.

#include "foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

using QVSUTaskID = quint64;

class QVSUURLSessionDelegate {
public:
    virtual ~QVSUURLSessionDelegate() = default;
    virtual void didReceiveResponse(QVSUTaskID task) { (void)task; }
    virtual void didReceiveData(QVSUTaskID task, const QByteArray& data) = 0;
    virtual void didWriteData(QVSUTaskID task, qint64 totalWritten, qint64 totalExpected) = 0; // -1: unknown size
    // The download is complete in `temporaryFile` (the receiver moves it away); `finalURL` is after redirects.
    virtual void didFinishDownloading(QVSUTaskID task, const QString& temporaryFile, const QUrl& finalURL) = 0;
    // Every task ends here once, with or without an error (not after cancel()).
    virtual void didComplete(QVSUTaskID task, const NS::Ref<NS::Error>& error) = 0;
    // Answers whether the redirect to `newURL` is followed; when not, the task ends without a completion.
    virtual bool willPerformRedirect(QVSUTaskID task, const QUrl& newURL) = 0;
};

class QVSUURLSession {
public:
    virtual ~QVSUURLSession() = default;
    virtual QVSUTaskID dataTask(const QUrl& url) = 0;     // 0 when no task could be made
    virtual QVSUTaskID downloadTask(const QUrl& url) = 0; // 0 when no task could be made
    virtual void cancel(QVSUTaskID task) = 0;             // no completion follows
    virtual void invalidateAndCancel() = 0;               // every task cancelled; the session takes no more
};

// The errors of the URL domain that the driver tells apart.
constexpr qint64 QVSUURLErrorCancelled = -999;
constexpr qint64 QVSUURLErrorUnsupportedURL = -1002;
constexpr qint64 QVSUURLErrorSecureConnectionFailed = -1200;
constexpr qint64 QVSUURLErrorServerCertificateUntrusted = -1202;

// Qt Network behind the session. `caCertificatesPEM`, when given, replaces the system's trusted roots (tests
// with their own certificate authority); certificate validation itself is never switched off.
std::unique_ptr<QVSUURLSession> QVSUMakeQtURLSession(QVSUURLSessionDelegate* delegate,
                                                     const QByteArray& caCertificatesPEM = QByteArray());
