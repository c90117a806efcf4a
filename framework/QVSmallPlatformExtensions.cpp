#include "QVSmallPlatformExtensions.h"

#include "QVObjectAssociation.h"

#include "appkit/Geometry.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Screen.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/RunLoop.h"

#include <QFile>
#include <QPainter>
#include <QtGlobal>

#include <cmath>
#include <mutex>
#include <sys/utsname.h>

NS_DEFINE_CLASS(QVDeallocationBlockCaller, 0)

namespace {

// Percent-encodes all but Unicode letters, marks and digits, "." and "_" (through UTF-8).
QString percentEncoded(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : char32_t(text.at(i).unicode());
        const qsizetype units = c > 0xFFFF ? 2 : 1;
        const QChar::Category category = QChar::category(c);
        const bool keep = c == '.' || c == '_' || QChar::isLetter(c) || QChar::isDigit(c)
                          || category == QChar::Number_DecimalDigit || category == QChar::Number_Letter
                          || category == QChar::Number_Other || category == QChar::Mark_NonSpacing
                          || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
        const QString piece = text.mid(i, units);
        if (keep) {
            out += piece;
        } else {
            for (unsigned char byte : piece.toUtf8())
                out += QLatin1Char('%') + QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
        }
        i += units;
    }
    return out;
}

QString orDefault(const QString& value, const char* fallback)
{
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

QString hardwareModel()
{
    for (const char* path : {"/sys/devices/virtual/dmi/id/product_name", "/sys/firmware/devicetree/base/model"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.read(256)).trimmed().remove(QChar(0));
    }
    return QString();
}


} // namespace

// --- User-Agent ------------------------------------------------------------------------------------------------

QString QVUserAgentString(const QVUserAgentParts& p)
{
    const QString parts[] = {
        orDefault(p.applicationName, "UnkownApp"),        orDefault(p.applicationVersion, "UnkownAppVersion"),
        orDefault(p.frameworkName, "UnkownFramework"),    orDefault(p.frameworkVersion, "UnkownFrameworkVersion"),
        orDefault(p.system, "UnknownSystem"),             orDefault(p.systemVersion, "UnknownSystemVersion"),
        orDefault(p.architecture, "UnknownArchitecture"), orDefault(p.model, "UnknownModel"),
    };
    return QStringLiteral("%1/%2 %3/%4 %5/%6 (%7) (%8)")
        .arg(percentEncoded(parts[0]), percentEncoded(parts[1]), percentEncoded(parts[2]), percentEncoded(parts[3]),
             percentEncoded(parts[4]), percentEncoded(parts[5]), percentEncoded(parts[6]), percentEncoded(parts[7]));
}

QVUserAgentParts QVCurrentUserAgentParts()
{
    QVUserAgentParts parts;
    if (const auto bundle = NS::Bundle::mainBundle()) {
        parts.applicationName = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
        parts.applicationVersion = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    }
    parts.frameworkName = QStringLiteral("QtNetwork"); // the URL-loading framework of this platform
    parts.frameworkVersion = QString::fromLatin1(qVersion());
    utsname names{};
    if (uname(&names) == 0) {
        parts.system = QString::fromUtf8(names.sysname);
        parts.systemVersion = QString::fromUtf8(names.release);
        parts.architecture = QString::fromUtf8(names.machine);
    }
    parts.model = hardwareModel();
    return parts;
}

QString QVDefaultUserAgentStringIncludingModelIdentifier()
{
    static std::once_flag once;
    static QString text;
    std::call_once(once, [] { text = QVUserAgentString(QVCurrentUserAgentParts()); });
    return text;
}

void QVSetDefaultUserAgentStringIncludingModelIdentifier(QHash<QString, QString>& headerFields)
{
    headerFields.insert(QVUserAgentHeaderField, QVDefaultUserAgentStringIncludingModelIdentifier());
}

// --- Simple tags -----------------------------------------------------------------------------------------------

namespace {

// The next opening tag at or after `from`: its position and name.
bool nextOpeningTag(const QString& text, qsizetype from, qsizetype& position, QString& name)
{
    for (qsizetype lt = text.indexOf(QLatin1Char('<'), from); lt >= 0; lt = text.indexOf(QLatin1Char('<'), lt + 1)) {
        if (lt + 1 >= text.size())
            return false;
        const QChar first = text.at(lt + 1);
        if (first == QLatin1Char('<') || first == QLatin1Char('>'))
            continue;
        const qsizetype gt = text.indexOf(QLatin1Char('>'), lt + 1);
        if (gt < 0)
            return false;
        const QString candidate = text.mid(lt + 1, gt - lt - 1);
        if (candidate.isEmpty() || candidate.contains(QLatin1Char(' ')) || candidate.contains(QLatin1Char('/')))
            continue;
        position = lt;
        name = candidate;
        return true;
    }
    return false;
}

template <class Edit>
void extractTags(QString text, QHash<QString, NS::Range>* ranges, Edit&& deleteRange)
{
    QHash<QString, NS::Range> found;
    qsizetype from = 0;
    qsizetype position = 0;
    QString name;
    while (nextOpeningTag(text, from, position, name)) {
        const QString closing = QStringLiteral("</%1>").arg(name);
        const qsizetype close = text.lastIndexOf(closing);
        if (close < 0 || close < position + name.size() + 2) {
            from = position + 1; // no closing tag (or only one before the opening tag): the tag stays
            continue;
        }
        const qsizetype openingEnd = position + name.size() + 2;
        text.remove(close, closing.size());
        deleteRange(NS::Range{quint64(close), quint64(closing.size())});
        text.remove(position, name.size() + 2);
        deleteRange(NS::Range{quint64(position), quint64(name.size() + 2)});
        found.insert(name, NS::Range{quint64(position), quint64(close - openingEnd)});
        from = 0;
    }
    if (ranges)
        *ranges = found;
}

} // namespace

NS::Ref<NS::AttributedString> QVAttributedStringByExtractingSimpleXMLTags(const NS::AttributedString& string,
                                                                        QHash<QString, NS::Range>* ranges)
{
    auto working = NS::make<NS::MutableAttributedString>(string);
    extractTags(string.string(), ranges, [&](NS::Range range) { working->deleteCharactersInRange(range); });
    return NS::make<NS::AttributedString>(*working);
}

QString QVStringByExtractingSimpleXMLTags(const QString& string, QHash<QString, NS::Range>* ranges)
{
    QString working = string;
    extractTags(string, ranges, [&](NS::Range range) { working.remove(qsizetype(range.location), qsizetype(range.length)); });
    return working;
}

// --- Run-loop modes --------------------------------------------------------------------------------------------

const QStringList& QVRunLoopAllModes()
{
    static const QStringList modes{NS::DefaultRunLoopMode, NS::ModalPanelRunLoopMode, NS::EventTrackingRunLoopMode};
    return modes;
}

// --- Screens and drawing ---------------------------------------------------------------------------------------

NS::Ref<NS::Screen> QVScreenAtPoint(const NS::Point& point)
{
    for (const auto& screen : NS::Screen::screens())
        if (NS::NSPointInRect(point, screen->frame()))
            return screen;
    return nullptr;
}

quint32 QVScreenDisplayID(const NS::Screen& screen)
{
    return screen.deviceDescription().value(QStringLiteral("NSScreenNumber")).toUInt();
}

NS::Ref<NS::Screen> QVScreenWithDisplayID(quint32 displayID)
{
    for (const auto& screen : NS::Screen::screens())
        if (QVScreenDisplayID(*screen) == displayID)
            return screen;
    return nullptr;
}

double QVGraphicsContextContentsScale(const NS::GraphicsContext& context)
{
    const QPainter* painter = context.painter();
    if (!painter)
        return 1.0;
    return std::fabs(painter->combinedTransform().m11());
}

bool QVGraphicsContextIsRetina(const NS::GraphicsContext& context)
{
    return QVGraphicsContextContentsScale(context) > 1.0;
}

// --- Deallocation blocks ---------------------------------------------------------------------------------------

QVDeallocationBlockCaller::~QVDeallocationBlockCaller()
{
    if (m_callsBlockOnDealloc && m_block)
        m_block();
}

QVDeallocationBlockIdentifier QVAddDeallocBlock(const NS::Object& owner, std::function<void()> block)
{
    auto caller = NS::make<QVDeallocationBlockCaller>(std::move(block));
    const void* key = caller.get(); // the caller is its own key
    QVObjectAssociation::setAssociatedObject(&owner, key, NS::wrap(caller));
    return key;
}

void QVRemoveDeallocBlock(const NS::Object& owner, QVDeallocationBlockIdentifier identifier)
{
    const QVariant value = QVObjectAssociation::associatedObjectForStaticKey(&owner, identifier);
    auto caller = NS::unwrap<QVDeallocationBlockCaller>(value);
    if (!caller)
        NS::Exception::raise(NS::InvalidArgumentException,
                             NS::format("Invalid QVDeallocationBlockIdentifier: %p", identifier));
    caller->setCallsBlockOnDealloc(false);
    QVObjectAssociation::removeAssociatedObjectForStaticKey(&owner, identifier);
}
