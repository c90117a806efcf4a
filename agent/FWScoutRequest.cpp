#include "FWScoutRequest.h"

#include "FWAProcessInformation.h"

#include "FWMD5.h"
#include "FWMiscFoundationFunctions.h"
#include "FWProgramSettings.h"

#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"
#include "foundation/Values.h"
#include "foundation/RunLoop.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <deque>

NS_DEFINE_CLASS(FWScoutRequest, 0)

namespace {

QString g_testingHost;
QByteArray g_testingSalt;

// Verified answers by propertiesHash, with their insertion order for the bound.
constexpr int CacheLimit = 256;
constexpr double CacheLifetime = 3600.0;
QHash<QByteArray, QVariantMap>& cache()
{
    static QHash<QByteArray, QVariantMap> entries;
    return entries;
}
std::deque<QByteArray>& cacheOrder()
{
    static std::deque<QByteArray> order;
    return order;
}

void cacheStore(const QByteArray& key, const QVariantMap& entry)
{
    if (!cache().contains(key))
        cacheOrder().push_back(key);
    cache().insert(key, entry);
    while (cache().size() > CacheLimit && !cacheOrder().empty()) {
        cache().remove(cacheOrder().front());
        cacheOrder().pop_front();
    }
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class HTTPSTransport : public FWScoutTransport {
public:
    int start(const QString& url, const QString& method, const QByteArray& body, Handlers handlers) override
    {
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Ferrowall Agent"));
        // The service answers itself; a redirect elsewhere is no answer of it.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = method == QStringLiteral("POST") ? m_manager.post(request, body) : m_manager.get(request);
        const int token = ++m_next;
        m_replies.insert(token, reply);
        auto shared = std::make_shared<Handlers>(std::move(handlers));
        QObject::connect(reply, &QNetworkReply::metaDataChanged, [shared] {
            if (shared->response)
                shared->response();
        });
        QObject::connect(reply, &QNetworkReply::readyRead, [reply, shared] {
            if (shared->data)
                shared->data(reply->readAll());
        });
        QObject::connect(reply, &QNetworkReply::finished, [this, token, reply, shared] {
            m_replies.remove(token);
            reply->deleteLater();
            const bool ok = reply->error() == QNetworkReply::NoError;
            if (ok && shared->finished)
                shared->finished();
            else if (!ok && shared->failed)
                shared->failed();
        });
        return token;
    }
    void cancel(int token) override
    {
        QNetworkReply* reply = m_replies.take(token);
        if (!reply)
            return;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }

private:
    QNetworkAccessManager m_manager;
    QHash<int, QPointer<QNetworkReply>> m_replies;
    int m_next = 0;
};

std::shared_ptr<FWScoutTransport>& currentTransport()
{
    static std::shared_ptr<FWScoutTransport> transport;
    return transport;
}

} // namespace

QByteArray FWScoutRequestSalt()
{
    if (!g_testingSalt.isEmpty())
        return g_testingSalt;
    if (const std::optional<QByteArray> salt = FWProgramSettingHexBytes("InsightDeskSalt", 16))
        return *salt;
    return QByteArrayLiteral("\x4b\x1f\x93\x02\xd7\x6e\x58\xa1\x3c\x90\x0e\xf4\x21\xb8\x75\x66");
}

QString FWScoutServiceHost()
{
    if (!g_testingHost.isEmpty())
        return g_testingHost;
    if (const std::optional<QByteArray> host = FWProgramSetting("InsightDeskHost")) {
        // A host name with an optional port, nothing that could change the request's path or scheme.
        static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?(?::[0-9]{1,5})?$"));
        const QString text = QString::fromLatin1(*host);
        if (hostName.match(text).hasMatch())
            return text;
        NS::Log(QStringLiteral("the settings file has an unusable InsightDeskHost"));
    }
    return QStringLiteral("insightdesk.ferrowall.invalid");
}

void FWSetScoutServiceForTesting(const QString& host, const QByteArray& salt)
{
    g_testingHost = host;
    g_testingSalt = host.isEmpty() ? QByteArray() : salt;
}

FWScoutTransport& FWScoutTransport::shared()
{
    if (!currentTransport())
        currentTransport() = std::make_shared<HTTPSTransport>();
    return *currentTransport();
}

void FWScoutTransport::setShared(std::shared_ptr<FWScoutTransport> transport) { currentTransport() = std::move(transport); }

QString FWScoutRequestURL(qint32 type, const FWScoutRequestItems& items)
{
    if (type != FWScoutRequestTypeQuery && type != FWScoutRequestTypeFeedback)
        return QString();
    FWMD5Context context;
    FWMD5Init(&context);
    const QByteArray salt = FWScoutRequestSalt();
    FWMD5Update(&context, salt.constData(), size_t(salt.size()));
    QString url = NS::format("https://%@/%@?", FWScoutServiceHost(),
                             type == FWScoutRequestTypeQuery ? QStringLiteral("xml.php") : QStringLiteral("feedback.php"));
    const auto append = [&](const char* key, const QString& value) {
        if (value.isEmpty())
            return;
        const QByteArray utf8 = value.toUtf8();
        FWMD5Update(&context, utf8.constData(), size_t(utf8.size()));
        if (!url.endsWith(QLatin1Char('?')))
            url += QLatin1Char('&');
        url += QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(key))) + QLatin1Char('=') +
               QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    append("l", items.languageCode);
    append("o", items.osVersion);
    append("i", items.isIncoming ? QStringLiteral("1") : QStringLiteral("0"));
    append("b", items.bundleID);
    append("e", items.executablePath);
    append("a", items.localizedAppName);
    append("v", items.viaPath);
    append("s", items.serverName);
    append("p", QString::number(quint32(items.port)));
    append("t", QString::number(items.hoursSince1970));
    uint8_t digest[16];
    FWMD5Final(digest, &context);
    const QByteArray signature = QByteArray(reinterpret_cast<const char*>(digest), 8).toHex();
    url += QStringLiteral("&sig=") + QString::fromLatin1(signature);
    return url;
}

QString FWScoutOperatingSystemVersion(const std::optional<QString>& release, int error)
{
    if (!release)
        return NS::format("e%i", error);
    const QStringList parts = release->split(QLatin1Char('.'));
    bool majorOK = false, minorOK = false;
    const int major = parts.size() >= 2 ? parts.at(0).toInt(&majorOK) : 0;
    const int minor = parts.size() >= 2 ? parts.at(1).toInt(&minorOK) : 0;
    if (majorOK && minorOK)
        return NS::format("10.%d.%d", major - 4, minor);
    return QStringLiteral("k") + *release;
}

std::optional<QVariantMap> FWScoutVerifiedResponse(const QByteArray& data, qint32* error)
{
    qint32 ignored = 0;
    qint32& code = error ? *error : ignored;
    code = FWScoutServerError;
    if (data.size() < 40)
        return std::nullopt;
    for (int i = 0; i < 32; ++i)
        if (!isHex(data.at(i)))
            return std::nullopt;
    const QByteArray rest = data.mid(32);
    if (!rest.startsWith("<?xml "))
        return std::nullopt;
    FWMD5Context context;
    FWMD5Init(&context);
    const QByteArray salt = FWScoutRequestSalt();
    FWMD5Update(&context, salt.constData(), size_t(salt.size()));
    FWMD5Update(&context, rest.constData(), size_t(rest.size()));
    uint8_t digest[16];
    FWMD5Final(digest, &context);
    if (QByteArray(reinterpret_cast<const char*>(digest), 16).toHex() != data.left(32)) {
        code = FWScoutSignatureError;
        return std::nullopt;
    }
    QString parseError;
    const QVariant plist = NS::PropertyList::read(rest, &parseError);
    if (plist.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap dictionary = plist.toMap();
    const QVariant result = dictionary.value(QStringLiteral("result"));
    if (result.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = result.toString();
    if (text == QStringLiteral("INVALID")) {
        code = FWScoutRemoteSignatureError;
        return std::nullopt;
    }
    if (text == QStringLiteral("NOTFOUND")) {
        code = FWScoutNotFoundError;
        return std::nullopt;
    }
    if (text != QStringLiteral("OK"))
        return std::nullopt;
    code = FWScoutNoError;
    return dictionary;
}

FWScoutRequest::FWScoutRequest(qint32 type, const QString& executablePath, const QString& viaPath,
                               const QString& serverName, qint32 port, bool isIncoming)
    : m_type(type), m_isIncoming(isIncoming), m_executablePath(executablePath), m_viaPath(viaPath),
      m_serverName(serverName), m_port(port)
{
    const QStringList preferred = NS::Bundle::mainBundle() ? NS::Bundle::mainBundle()->preferredLocalizations() : QStringList();
    m_languageCode = preferred.isEmpty() ? QStringLiteral("en") : preferred.first();
    const QString application = FWAApplicationPathForExecutablePath(executablePath);
    if (!application.isEmpty()) {
        if (const auto bundle = NS::Bundle::bundleWithPath(application)) {
            m_bundleID = bundle->bundleIdentifier();
            m_localizedAppName = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
        }
    }
}

FWScoutRequest::~FWScoutRequest()
{
    if (m_connection)
        FWScoutTransport::shared().cancel(*m_connection);
    if (m_readyTimer)
        m_readyTimer->invalidate();
}

void FWScoutRequest::clearCacheForTesting()
{
    cache().clear();
    cacheOrder().clear();
}

FWScoutRequestItems FWScoutRequest::items() const
{
    FWScoutRequestItems items;
    items.languageCode = m_languageCode;
    const auto release = FWSystemInformation::shared()->kernelRelease();
    items.osVersion = FWScoutOperatingSystemVersion(release, release ? 0 : ENOENT);
    items.isIncoming = m_isIncoming;
    items.bundleID = m_bundleID;
    items.executablePath = m_executablePath;
    items.localizedAppName = m_localizedAppName;
    items.viaPath = m_viaPath;
    items.serverName = m_serverName;
    items.port = m_port;
    items.hoursSince1970 = quint64((NS::Clock::now() + NS::Date::TimeIntervalSince1970) / 3600.0);
    return items;
}

QByteArray FWScoutRequest::propertiesHash() const
{
    FWMD5Context context;
    FWMD5Init(&context);
    const auto add = [&](const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        FWMD5Update(&context, utf8.constData(), size_t(utf8.size()));
        FWMD5Update(&context, "\x07\x08", 2);
    };
    add(m_isIncoming ? QStringLiteral("1") : QStringLiteral("0"));
    add(m_bundleID);
    add(m_executablePath);
    add(m_viaPath);
    add(m_serverName);
    add(QString::number(m_port));
    uint8_t digest[16];
    FWMD5Final(digest, &context);
    return QByteArray(reinterpret_cast<const char*>(digest), 16);
}

void FWScoutRequest::start()
{
    if (m_isReady || m_connection || m_hasResult)
        NS::raise(QStringLiteral("NSGenericException"), QStringLiteral("FWScoutRequest started while running"));
    if (m_type == FWScoutRequestTypeQuery) {
        const auto it = cache().constFind(propertiesHash());
        if (it != cache().constEnd()) {
            const NS::Date cachedAt = it->value(FWCachedAtDateKey).value<NS::Date>();
            if (std::abs(cachedAt.timeIntervalSinceDate(NS::Date(NS::Clock::now()))) < CacheLifetime) {
                m_result = *it;
                m_hasResult = true;
                m_readyTimer = NS::Timer::timer(0, false, [this](NS::Timer&) { _didBecomeReady(); });
                NS::RunLoop::current()->addTimer(m_readyTimer, NS::RunLoopCommonModes);
                return;
            }
        }
    }
    const QString url = FWScoutRequestURL(m_type, items());
    const bool feedback = m_type == FWScoutRequestTypeFeedback;
    FWScoutTransport::Handlers handlers;
    const std::weak_ptr<FWScoutRequest> weakSelf = std::static_pointer_cast<FWScoutRequest>(shared_from_this());
    handlers.response = [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->m_downloadedData.clear();
    };
    handlers.data = [weakSelf](const QByteArray& chunk) {
        const auto self = weakSelf.lock();
        if (!self || self->m_isReady)
            return;
        self->m_downloadedData.append(chunk);
        if (self->m_downloadedData.size() > FWScoutMaximumAnswerSize)
            self->cancel();
    };
    handlers.finished = [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->_didBecomeReady();
    };
    handlers.failed = [weakSelf] {
        if (const auto self = weakSelf.lock()) {
            self->m_error = FWScoutConnectionError;
            self->_didBecomeReady();
        }
    };
    m_connection = FWScoutTransport::shared().start(url, feedback ? QStringLiteral("POST") : QStringLiteral("GET"),
                                                    feedback ? m_descriptionToSend.toUtf8() : QByteArray(),
                                                    std::move(handlers));
}

void FWScoutRequest::cancel()
{
    if (m_isReady)
        return;
    const auto keepAlive = shared_from_this();
    if (m_connection)
        FWScoutTransport::shared().cancel(*m_connection);
    if (m_error == FWScoutNoError)
        m_error = FWScoutConnectionError;
    _didBecomeReady();
}

void FWScoutRequest::_didBecomeReady()
{
    if (m_isReady)
        return;
    if (m_readyTimer)
        m_readyTimer->invalidate();
    m_readyTimer = nullptr;
    if (!m_hasResult && m_error == FWScoutNoError) {
        qint32 code = FWScoutNoError;
        const auto dictionary = FWScoutVerifiedResponse(m_downloadedData, &code);
        m_error = code;
        if (dictionary) {
            static const std::pair<const char*, QMetaType::Type> required[] = {
                {"description", QMetaType::QString},   {"rules", QMetaType::QString},
                {"isPortSpecific", QMetaType::UnknownType}, {"isServerSpecific", QMetaType::UnknownType},
                {"isProcessSpecific", QMetaType::UnknownType}, {"isDirectionSpecific", QMetaType::UnknownType},
            };
            for (const auto& [key, kind] : required) {
                const QVariant value = dictionary->value(QString::fromLatin1(key));
                const bool ok = kind == QMetaType::QString
                                    ? value.typeId() == QMetaType::QString
                                    : (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::ULongLong ||
                                       value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Bool);
                if (!ok) {
                    m_error = FWScoutServerError;
                    break;
                }
            }
            if (m_error == FWScoutNoError) {
                m_result = *dictionary;
                m_hasResult = true;
                QVariantMap entry = *dictionary;
                entry.insert(FWCachedAtDateKey, QVariant::fromValue(NS::Date(NS::Clock::now())));
                cacheStore(propertiesHash(), entry);
            }
        }
    }
    m_isReady = true;
    m_connection.reset();
    m_downloadedData.clear();
    if (m_delegate) {
        const auto keepAlive = shared_from_this();
        m_delegate->FWScoutRequestIsReady(this);
    }
}

QString FWScoutRequest::description() const
{
    QString text = NS::format("NSMutableString <%p> executablePath=%@, viaPath=%@ serverName=%@ port=%d",
                              static_cast<const void*>(this), m_executablePath, m_viaPath, m_serverName, m_port);
    if (!m_isReady && !m_connection && !m_hasResult)
        return text + QStringLiteral("\n\tnot yet started");
    if (!m_isReady)
        return text + QStringLiteral("\n\tnot yet completed");
    if (m_error == FWScoutNoError)
        return text + NS::format("\n\tresult dictionary: %@", NS::describe(QVariant(m_result)));
    static const char* const names[] = {"", "FWScoutConnectionError", "FWScoutServerError",
                                        "FWScoutRemoteSignatureError", "FWScoutSignatureError", "FWScoutNotFoundError"};
    const QString name = m_error > 0 && m_error <= 5 ? QString::fromLatin1(names[m_error])
                                                     : NS::format("Unknown error %d", m_error);
    return text + NS::format("\n\tcompleted with error: %@", name);
}
