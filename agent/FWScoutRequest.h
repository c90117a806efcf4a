#pragma once
// One request to the Insight Desk service about a connection: a query (what the service knows about the
// process, its via process, the server and the port) or feedback (a short remark by the user, sent as the
// body of a POST). The request URL carries its items and a signature (MD5 over the shared salt and the item
// values, first 8 bytes in hexadecimal); the answer is "<32 hex digits><?xml ...>", the digits being the MD5
// of the salt and the XML, and the XML a property-list dictionary with "result" ("OK", "INVALID",
// "NOTFOUND"), "description", "rules" and four booleans.
//
// Verified answers are kept in memory for an hour (bounded; the oldest goes first) under the request's
// propertiesHash; a query finds them there and becomes ready on a later turn of the run loop without a
// transfer. Answers larger than 100000 bytes cancel the transfer. Every failure ends in the ready state with
// an error code and one delegate call. The transfer is HTTPS with certificate validation, to the host of the
// settings; callers send nothing unless the user has enabled the service (its help rule). Main thread only.

#include "foundation/Object.h"
#include "foundation/Timer.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

enum FWScoutRequestType : qint32 { FWScoutRequestTypeQuery = 1, FWScoutRequestTypeFeedback = 2 };

enum FWScoutError : qint32 {
    FWScoutNoError = 0,
    FWScoutConnectionError = 1,
    FWScoutServerError = 2,
    FWScoutRemoteSignatureError = 3,
    FWScoutSignatureError = 4,
    FWScoutNotFoundError = 5,
};

inline constexpr qint64 FWScoutMaximumAnswerSize = 100000;
inline const QString FWCachedAtDateKey = QStringLiteral("FWCachedAtDateKey");

// The shared salt and the service host: the programs' settings ("InsightDeskSalt", 32 hexadecimal digits;
// "InsightDeskHost", a host name with an optional port), else these defaults.
QByteArray FWScoutRequestSalt();
QString FWScoutServiceHost();
void FWSetScoutServiceForTesting(const QString& host, const QByteArray& salt); // empty host: the defaults

// The signed request URL for the items (an empty value leaves its item out, of the URL and of the signature).
struct FWScoutRequestItems {
    QString languageCode, osVersion, bundleID, executablePath, localizedAppName, viaPath, serverName;
    bool isIncoming = false;
    qint32 port = 0;
    quint64 hoursSince1970 = 0;
};
QString FWScoutRequestURL(qint32 type, const FWScoutRequestItems& items);
// "10.<major-4>.<minor>" from a release "major.minor[...]", "k<release>" otherwise, "e<errno>" on failure.
QString FWScoutOperatingSystemVersion(const std::optional<QString>& release, int error = 0);
// The answer's dictionary, or nothing and the error code.
std::optional<QVariantMap> FWScoutVerifiedResponse(const QByteArray& data, qint32* error);

// How the request reaches the service; tests install a scripted one.
class FWScoutTransport {
public:
    struct Handlers {
        std::function<void()> response;                 // a response began: the data so far are dropped
        std::function<void(const QByteArray&)> data;    // a chunk arrived
        std::function<void()> finished;
        std::function<void()> failed;
    };
    virtual ~FWScoutTransport() = default;
    // Starts a transfer; answers a token for cancel.
    virtual int start(const QString& url, const QString& method, const QByteArray& body, Handlers handlers) = 0;
    virtual void cancel(int token) = 0;

    static FWScoutTransport& shared();
    static void setShared(std::shared_ptr<FWScoutTransport> transport); // nil: HTTPS
};

class FWScoutRequest;
class FWScoutRequestDelegateProtocol {
public:
    virtual ~FWScoutRequestDelegateProtocol() = default;
    virtual void FWScoutRequestIsReady(FWScoutRequest* request) = 0;
};

class FWScoutRequest : public NS::Object {
    NS_OBJECT(FWScoutRequest, NS::Object)
public:
    FWScoutRequest() = default;
    FWScoutRequest(qint32 type, const QString& executablePath, const QString& viaPath, const QString& serverName,
                   qint32 port, bool isIncoming);
    ~FWScoutRequest() override;
    static NS::Ref<FWScoutRequest> requestWithType(qint32 type, const QString& executablePath, const QString& viaPath,
                                                   const QString& serverName, qint32 port, bool isIncoming)
    {
        return NS::make<FWScoutRequest>(type, executablePath, viaPath, serverName, port, isIncoming);
    }

    // Raises NSGenericException when the request ran already.
    void start();
    void cancel();

    qint32 type() const { return m_type; }
    bool isReady() const { return m_isReady; }
    qint32 error() const { return m_error; }
    QString infoText() const { return m_result.value(QStringLiteral("description")).toString(); }
    QString suggestedRulesString() const { return m_result.value(QStringLiteral("rules")).toString(); }
    bool isDirectionSpecific() const { return m_result.value(QStringLiteral("isDirectionSpecific")).toBool(); }
    bool isProcessSpecific() const { return m_result.value(QStringLiteral("isProcessSpecific")).toBool(); }
    bool isServerSpecific() const { return m_result.value(QStringLiteral("isServerSpecific")).toBool(); }
    bool isPortSpecific() const { return m_result.value(QStringLiteral("isPortSpecific")).toBool(); }
    QByteArray propertiesHash() const;
    QString description() const override;

    void setDelegate(FWScoutRequestDelegateProtocol* delegate) { m_delegate = delegate; }
    QString languageCode() const { return m_languageCode; }
    void setLanguageCode(const QString& code) { m_languageCode = code; }
    QString bundleID() const { return m_bundleID; }
    void setBundleID(const QString& id) { m_bundleID = id; }
    QString localizedAppName() const { return m_localizedAppName; }
    void setLocalizedAppName(const QString& name) { m_localizedAppName = name; }
    QString executablePath() const { return m_executablePath; }
    QString viaPath() const { return m_viaPath; }
    QString serverName() const { return m_serverName; }
    qint32 port() const { return m_port; }
    bool isIncoming() const { return m_isIncoming; }
    QString descriptionToSend() const { return m_descriptionToSend; }
    void setDescriptionToSend(const QString& text) { m_descriptionToSend = text; }

    static void clearCacheForTesting();

private:
    void _didBecomeReady();
    FWScoutRequestItems items() const;

    qint32 m_type = FWScoutRequestTypeQuery;
    FWScoutRequestDelegateProtocol* m_delegate = nullptr;
    QString m_languageCode;
    bool m_isIncoming = false;
    QString m_bundleID;
    QString m_executablePath;
    QString m_localizedAppName;
    QString m_viaPath;
    QString m_serverName;
    qint32 m_port = 0;
    QString m_descriptionToSend;
    bool m_isReady = false;
    qint32 m_error = FWScoutNoError;
    std::optional<int> m_connection;
    QByteArray m_downloadedData;
    QVariantMap m_result;
    bool m_hasResult = false;
    NS::Ref<NS::Timer> m_readyTimer;
};
