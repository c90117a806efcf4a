#include "QVCommandURL.h"

#include "foundation/Format.h"

#include <QStringDecoder>

NS_DEFINE_CLASS(QVCommandURL, 0)

namespace {
// Percent escapes decoded as UTF-8; nullopt when the decoded bytes are not UTF-8.
std::optional<QString> percentDecoded(const QString& text)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}
} // namespace

NS::Ref<QVCommandURL> QVCommandURL::commandURLWithString(const QString& text, bool convertPlusToSpace)
{
    auto url = NS::make<QVCommandURL>();
    if (!url->initWithString(text, convertPlusToSpace))
        return nullptr;
    return url;
}

bool QVCommandURL::initWithString(const QString& text, bool convertPlusToSpace)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return false;
    m_urlString = text;
    qsizetype start = colon + 1;
    if (text.size() - start >= 3 && QStringView(text).mid(start, 2) == u"//")
        start += 2;
    qsizetype end = text.size();
    const qsizetype question = text.indexOf(u'?', start);
    QString query;
    const bool hasQuery = question >= 0;
    if (hasQuery) {
        query = text.mid(question + 1);
        end = question;
    }
    const QString region = text.mid(start, end - start);
    const qsizetype slash = region.indexOf(u'/');
    if (slash >= 0) {
        m_command = region.left(slash);
        m_subcommand = region.mid(slash + 1);
        if (m_subcommand.isNull())
            m_subcommand = QStringLiteral("");
    } else {
        m_command = region.isNull() ? QStringLiteral("") : region;
        m_subcommand = QString();
    }
    if (!hasQuery) {
        m_arguments.reset();
        return true;
    }
    QVariantMap arguments;
    for (const QString& part : query.split(u'&')) {
        QString name;
        QString value = QStringLiteral("");
        const qsizetype equals = part.indexOf(u'=');
        if (equals < 0) {
            name = part;
        } else {
            name = part.left(equals);
            value = part.mid(equals + 1);
            if (convertPlusToSpace)
                value.replace(u'+', u' ');
            value = percentDecoded(value).value_or(value);
        }
        if (name.endsWith(u']')) {
            const qsizetype bracket = name.lastIndexOf(u'[');
            const QString base = bracket >= 0 ? name.left(bracket) : name.left(name.size() - 1);
            QVariant& slot = arguments[base];
            QVariantList list = slot.typeId() == QMetaType::QVariantList ? slot.toList() : QVariantList();
            list.append(value);
            slot = list;
        } else {
            arguments.insert(name, value);
        }
    }
    m_arguments = arguments;
    return true;
}

std::optional<QUrl> QVCommandURL::URLRepresentation() const
{
    const QString decoded = percentDecoded(m_urlString).value_or(m_urlString);
    const QUrl url(decoded);
    if (url.isValid() && !url.host().isEmpty())
        return url;
    if (url.isValid() && !url.scheme().isEmpty() && decoded.startsWith(url.scheme() + QStringLiteral("://")))
        return url;
    const qsizetype colon = decoded.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    QString withSlashes = decoded;
    withSlashes.insert(colon + 1, QStringLiteral("//"));
    return QUrl(withSlashes);
}

QString QVCommandURL::description() const
{
    return NS::format("<%@: %p> %@", className(), static_cast<const void*>(this), m_urlString);
}
