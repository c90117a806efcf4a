#include "FWMConnctionInspectorData.h"

NS_DEFINE_CLASS(FWMConnctionInspectorData, 0)

namespace {

NS::Ref<NS::AttributedString> copied(const NS::Ref<NS::AttributedString>& text)
{
    return text ? std::static_pointer_cast<NS::AttributedString>(text->copy()) : nullptr;
}

} // namespace

FWMConnctionInspectorData::FWMConnctionInspectorData()
    : m_headerAppName(NS::make<NS::AttributedString>(QStringLiteral("not yet set")))
    , m_headerDetails(NS::make<NS::AttributedString>(QStringLiteral("not yet set")))
{
}

void FWMConnctionInspectorData::setHeaderIcon(const QImage& icon)
{
    willChangeValueForKey(QStringLiteral("headerIcon"));
    m_headerIcon = icon;
    didChangeValueForKey(QStringLiteral("headerIcon"));
}

void FWMConnctionInspectorData::setHeaderAppName(const NS::Ref<NS::AttributedString>& name)
{
    willChangeValueForKey(QStringLiteral("headerAppName"));
    m_headerAppName = copied(name);
    didChangeValueForKey(QStringLiteral("headerAppName"));
}

void FWMConnctionInspectorData::setHeaderDetails(const NS::Ref<NS::AttributedString>& details)
{
    willChangeValueForKey(QStringLiteral("headerDetails"));
    m_headerDetails = copied(details);
    didChangeValueForKey(QStringLiteral("headerDetails"));
}

QVariant FWMConnctionInspectorData::valueForKey(const QString& key) const
{
    if (key == QLatin1String("headerIcon"))
        return QVariant(m_headerIcon);
    if (key == QLatin1String("headerAppName"))
        return NS::wrap(m_headerAppName);
    if (key == QLatin1String("headerDetails"))
        return NS::wrap(m_headerDetails);
    return NS::Object::valueForKey(key);
}
