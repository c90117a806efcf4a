// The update session on Qt Network.
#include "QVSUURLSession.h"

#include "QVSmallPlatformExtensions.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryFile>

namespace {

NS::Ref<NS::Error> errorFor(QNetworkReply* reply)
{
    QNetworkReply::NetworkError e = reply->error();
    if (e == QNetworkReply::NoError)
        return nullptr;
    // The status of an HTTP answer is not an error of the transfer: the body is what was asked for.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && e >= QNetworkReply::ContentAccessDenied &&
        e != QNetworkReply::ProxyAuthenticationRequiredError)
        return nullptr;
    qint64 code = -1005; // network connection lost
    switch (e) {
    case QNetworkReply::SslHandshakeFailedError:
        code = QVSUURLErrorServerCertificateUntrusted;
        break;
    case QNetworkReply::HostNotFoundError:
        code = -1003;
        break;
    case QNetworkReply::ConnectionRefusedError:
        code = -1004;
        break;
    case QNetworkReply::TimeoutError:
        code = -1001;
        break;
    case QNetworkReply::OperationCanceledError:
        code = QVSUURLErrorCancelled;
        break;
    case QNetworkReply::ProtocolUnknownError:
        code = QVSUURLErrorUnsupportedURL;
        break;
    default:
        break;
    }
    return NS::Error::errorWithDomain(NS::URLErrorDomain, code,
                                      {{NS::LocalizedDescriptionKey, reply->errorString()},
                                       {QStringLiteral("NSErrorFailingURLStringKey"), reply->url().toString()}});
}

class QtURLSession final : public QVSUURLSession {
public:
    QtURLSession(QVSUURLSessionDelegate* delegate, const QByteArray& caPEM) : m_delegate(delegate)
    {
        m_manager.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
        if (!caPEM.isEmpty()) {
            m_ssl = QSslConfiguration::defaultConfiguration();
            m_ssl.setCaCertificates(QSslCertificate::fromData(caPEM, QSsl::Pem));
            m_customSsl = true;
        }
    }
    ~QtURLSession() override { invalidateAndCancel(); }

    QVSUTaskID dataTask(const QUrl& url) override { return start(url, false); }
    QVSUTaskID downloadTask(const QUrl& url) override { return start(url, true); }

    void cancel(QVSUTaskID id) override
    {
        auto it = m_tasks.find(id);
        if (it == m_tasks.end())
            return;
        Task task = it.value();
        m_tasks.erase(it);
        drop(task);
    }

    void invalidateAndCancel() override
    {
        m_invalid = true;
        const auto ids = m_tasks.keys();
        for (QVSUTaskID id : ids)
            cancel(id);
    }

private:
    struct Task {
        QPointer<QNetworkReply> reply;
        std::shared_ptr<QTemporaryFile> file;
        bool download = false;
        bool responded = false;
    };

    void drop(Task& task)
    {
        if (task.reply) {
            task.reply->disconnect();
            task.reply->abort();
            task.reply->deleteLater();
        }
    }

    QVSUTaskID start(const QUrl& url, bool download)
    {
        if (m_invalid || !url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
            return 0;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setRawHeader("User-Agent", QVDefaultUserAgentStringIncludingModelIdentifier().toUtf8());
        if (m_customSsl)
            request.setSslConfiguration(m_ssl);
        Task task;
        task.download = download;
        if (download) {
            task.file = std::make_shared<QTemporaryFile>();
            task.file->setAutoRemove(true);
            if (!task.file->open())
                return 0;
        }
        QNetworkReply* reply = m_manager.get(request);
        task.reply = reply;
        QVSUTaskID id = ++m_lastID;
        m_tasks.insert(id, task);

        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, id] { readAvailable(id); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [this, id](qint64 received, qint64 total) {
            if (m_tasks.value(id).download)
                m_delegate->didWriteData(id, received, total > 0 ? total : -1);
        });
        QObject::connect(reply, &QNetworkReply::redirected, reply, [this, id](const QUrl& target) {
            auto it = m_tasks.find(id);
            if (it == m_tasks.end() || !it->reply)
                return;
            QPointer<QNetworkReply> r = it->reply;
            if (m_delegate->willPerformRedirect(id, target)) {
                if (r)
                    r->redirectAllowed();
            } else {
                cancel(id);
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, id] { finished(id); });
        return id;
    }

    void readAvailable(QVSUTaskID id)
    {
        auto it = m_tasks.find(id);
        if (it == m_tasks.end() || !it->reply)
            return;
        if (!it->responded) {
            it->responded = true;
            m_delegate->didReceiveResponse(id);
            it = m_tasks.find(id);
            if (it == m_tasks.end() || !it->reply)
                return;
        }
        QByteArray data = it->reply->readAll();
        if (it->download)
            it->file->write(data);
        else
            m_delegate->didReceiveData(id, data);
    }

    void finished(QVSUTaskID id)
    {
        readAvailable(id);
        auto it = m_tasks.find(id);
        if (it == m_tasks.end())
            return;
        Task task = it.value();
        m_tasks.erase(it);
        QNetworkReply* reply = task.reply;
        if (!reply)
            return;
        NS::Ref<NS::Error> error = errorFor(reply);
        QUrl finalURL = reply->url();
        reply->disconnect();
        reply->deleteLater();
        if (!error && task.download) {
            task.file->flush();
            m_delegate->didFinishDownloading(id, task.file->fileName(), finalURL);
        }
        m_delegate->didComplete(id, error);
    }

    QVSUURLSessionDelegate* m_delegate;
    QNetworkAccessManager m_manager;
    QSslConfiguration m_ssl;
    bool m_customSsl = false;
    bool m_invalid = false;
    QVSUTaskID m_lastID = 0;
    QHash<QVSUTaskID, Task> m_tasks;
};

} // namespace

std::unique_ptr<QVSUURLSession> QVSUMakeQtURLSession(QVSUURLSessionDelegate* delegate, const QByteArray& caCertificatesPEM)
{
    return std::make_unique<QtURLSession>(delegate, caCertificatesPEM);
}
