#include "FWCMapService.h"

#include "FWProgramSettings.h"

#include "foundation/Log.h"

#include <QHash>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <cmath>
#include <optional>

namespace {

// A public static-map service over HTTPS that needs no key; the size asks for the pixels, so a high
// resolution image is the next zoom level at twice the size.
constexpr char DefaultStaticImageTemplate[] =
    "https://staticmap.openstreetmap.de/staticmap.php?center={latitude},{longitude}&zoom={zoom}"
    "&size={width}x{height}&markers={latitude},{longitude},ol-marker";

bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

// A setting's text; an address only when it is an http(s) address.
void applySetting(QString& field, const char* key, bool isAddress)
{
    const std::optional<QByteArray> value = FWProgramSetting(QByteArray(key));
    if (!value)
        return;
    const QString text = QString::fromUtf8(*value);
    if (isAddress && !isWebAddress(text.contains(u'{') ? QString(text).replace(u'{', u'x').replace(u'}', u'x') : text)) {
        NS::Log(QStringLiteral("the settings file has an unusable %1").arg(QLatin1String(key)));
        return;
    }
    field = text;
}

const FWCMapServiceSettings* g_testingSettings = nullptr;

class QtNetworkMapImageLoader : public FWCMapImageLoader {
public:
    void load(const QUrl& url, const QByteArray& referer, Completion completion) override
    {
        QNetworkRequest request(url);
        request.setRawHeader(QByteArrayLiteral("Referer"), referer);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Ferrowall Configuration"));
        QNetworkReply* reply = manager().get(request);
        auto done = std::make_shared<Completion>(std::move(completion));
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
            if (received > MaximumBodySize || total > MaximumBodySize)
                reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
            reply->deleteLater();
            const QByteArray data = reply->bytesAvailable() <= MaximumBodySize ? reply->readAll() : QByteArray();
            // The body decides, whatever the status: an answer of the service that is no image fails later.
            const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
            if (answered && !data.isEmpty() && reply->error() != QNetworkReply::OperationCanceledError) {
                (*done)(data, nullptr);
                return;
            }
            const QString reason = reply->error() == QNetworkReply::OperationCanceledError
                                       ? QStringLiteral("The map image is too large.")
                                       : reply->errorString();
            (*done)(QByteArray(), NS::Error::errorWithDomain(NS::URLErrorDomain, -1000 - int(reply->error()),
                                                            {{NS::LocalizedDescriptionKey, reason}}));
        });
    }

private:
    QNetworkAccessManager& manager()
    {
        // Owned by the application, so that it and any reply still running end with the application, not at
        // exit after it (the shared loader lives until then).
        if (!m_manager)
            m_manager = new QNetworkAccessManager(QCoreApplication::instance());
        return *m_manager;
    }
    QPointer<QNetworkAccessManager> m_manager;
};

std::shared_ptr<FWCMapImageLoader>& sharedLoader()
{
    static std::shared_ptr<FWCMapImageLoader> loader;
    return loader;
}

} // namespace

QByteArray FWCMapServiceSettings::referer() const
{
    QString value = webAddress;
    if (!value.endsWith(u'/'))
        value += u'/';
    return value.toUtf8();
}

FWCMapServiceSettings FWCMapServiceDefaultSettings()
{
    FWCMapServiceSettings settings;
    settings.staticImageURLTemplate = QString::fromLatin1(DefaultStaticImageTemplate);
    settings.serviceURL = QStringLiteral("https://api.tiles.mapbox.com");
    settings.mapIdentifier = QString();
    settings.highResolutionMapIdentifier = QString();
    settings.webAddress = QStringLiteral("https://www.ferrowall.invalid");
    settings.attributionURL = QStringLiteral("https://www.openstreetmap.org/copyright");
    return settings;
}

const FWCMapServiceSettings& FWCMapService()
{
    if (g_testingSettings)
        return *g_testingSettings;
    static const FWCMapServiceSettings settings = [] {
        FWCMapServiceSettings s = FWCMapServiceDefaultSettings();
        applySetting(s.staticImageURLTemplate, "MapStaticImageURLTemplate", true);
        applySetting(s.serviceURL, "MapServiceURL", true);
        applySetting(s.mapIdentifier, "MapIdentifier", false);
        applySetting(s.highResolutionMapIdentifier, "MapIdentifierHighResolution", false);
        applySetting(s.webAddress, "MapWebAddress", true);
        applySetting(s.attributionURL, "MapAttributionURL", true);
        return s;
    }();
    return settings;
}

void FWCSetMapServiceSettingsForTesting(const FWCMapServiceSettings* settings) { g_testingSettings = settings; }

QUrl FWCStaticMapURLForCoordinates(double latitude, double longitude, bool highResolution)
{
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return QUrl();
    const FWCMapServiceSettings& settings = FWCMapService();
    // Only numbers and fixed words are put in, so the template's own form decides the address.
    const QHash<QString, QString> values{
        {QStringLiteral("latitude"), QString::number(latitude, 'f', 6)},
        {QStringLiteral("longitude"), QString::number(longitude, 'f', 6)},
        {QStringLiteral("zoom"), highResolution ? QStringLiteral("17") : QStringLiteral("16")},
        {QStringLiteral("width"), highResolution ? QStringLiteral("640") : QStringLiteral("320")},
        {QStringLiteral("height"), highResolution ? QStringLiteral("640") : QStringLiteral("320")},
        {QStringLiteral("scale"), highResolution ? QStringLiteral("2") : QStringLiteral("1")},
        {QStringLiteral("marker"), highResolution ? QStringLiteral("pin-l-star") : QStringLiteral("pin-s-star")},
        {QStringLiteral("color"), QStringLiteral("FF8C00")},
        {QStringLiteral("map"), QUrl::toPercentEncoding(highResolution ? settings.highResolutionMapIdentifier
                                                                       : settings.mapIdentifier)},
    };
    const QString& pattern = settings.staticImageURLTemplate;
    QString text;
    for (qsizetype i = 0; i < pattern.size();) {
        if (pattern[i] == u'{') {
            const qsizetype end = pattern.indexOf(u'}', i);
            if (end > i) {
                const auto it = values.constFind(pattern.mid(i + 1, end - i - 1));
                if (it != values.cend()) {
                    text += *it;
                    i = end + 1;
                    continue;
                }
            }
        }
        text += pattern[i++];
    }
    QUrl url(text, QUrl::StrictMode);
    return isWebAddress(url.toString()) ? url : QUrl();
}

QUrl FWCStaticMapURLForLocation(const FWGeographicLocation* location, bool highResolution)
{
    return location ? FWCStaticMapURLForCoordinates(location->latitude(), location->longitude(), highResolution) : QUrl();
}

FWCMapImageLoader& FWCMapImageLoader::shared()
{
    if (!sharedLoader())
        sharedLoader() = std::make_shared<QtNetworkMapImageLoader>();
    return *sharedLoader();
}

void FWCMapImageLoader::setShared(std::shared_ptr<FWCMapImageLoader> loader) { sharedLoader() = std::move(loader); }
