#include "QVBundleExtensions.h"

#include "foundation/Number.h"
#include "foundation/PropertyList.h"

#include <QFileInfo>

namespace QVBundleExtensions {

NS::Ref<NS::Bundle> bundleWithPath(const QString& path, bool invalidateCache)
{
    auto bundle = NS::Bundle::bundleWithPath(path);
    if (bundle && invalidateCache)
        bundle->invalidateCaches();
    return bundle;
}

NS::Ref<NS::Bundle> bundleWithURL(const QUrl& url, bool invalidateCache)
{
    if (!url.isLocalFile())
        return nullptr;
    return bundleWithPath(url.toLocalFile(), invalidateCache);
}

QString bundleNameForKey(const NS::Bundle& bundle, const QString& key, bool includeLocalizedValues, bool fallback)
{
    if (includeLocalizedValues) {
        const QVariant localized = bundle.localizedInfoDictionary().value(key);
        if (localized.typeId() == QMetaType::QString)
            return localized.toString();
    }
    const QVariant value = bundle.infoDictionary().value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (fallback)
        return QFileInfo(bundle.bundlePath()).completeBaseName();
    return QString();
}

QString bundleName(const NS::Bundle& b) { return bundleNameForKey(b, "CFBundleName", false, true); }
QString localizedBundleName(const NS::Bundle& b) { return bundleNameForKey(b, "CFBundleName", true, true); }
QString localizedBundleNameWithoutFallback(const NS::Bundle& b) { return bundleNameForKey(b, "CFBundleName", true, false); }
QString bundleDisplayName(const NS::Bundle& b) { return bundleNameForKey(b, "CFBundleDisplayName", false, true); }
QString localizedBundleDisplayName(const NS::Bundle& b) { return bundleNameForKey(b, "CFBundleDisplayName", true, true); }
QString localizedBundleDisplayNameWithoutFallback(const NS::Bundle& b)
{
    return bundleNameForKey(b, "CFBundleDisplayName", true, false);
}

std::optional<QVariantMap> infoPlist(const NS::Bundle& bundle)
{
    const QVariantMap info = bundle.infoDictionary();
    const QUrl url = info.value("CFBundleInfoPlistURL").toUrl();
    if (!url.isValid() || !url.isLocalFile())
        return info;
    const QVariant stored = NS::PropertyList::readFile(url.toLocalFile());
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return stored.toMap();
}

QVariantMap mergedLocalizedInfoDictionary(const NS::Bundle& bundle)
{
    const QVariantMap info = bundle.infoDictionary();
    const QVariantMap localized = bundle.localizedInfoDictionary();
    QVariantMap merged;
    for (auto it = info.constBegin(); it != info.constEnd(); ++it) {
        if (it.value().typeId() == QMetaType::QVariantMap) {
            // Nested dictionaries are merged key by key with the top-level localized dictionary.
            QVariantMap inner;
            const QVariantMap values = it.value().toMap();
            for (auto v = values.constBegin(); v != values.constEnd(); ++v)
                inner.insert(v.key(), localized.contains(v.key()) ? localized.value(v.key()) : v.value());
            merged.insert(it.key(), inner);
        } else {
            merged.insert(it.key(), localized.contains(it.key()) ? localized.value(it.key()) : it.value());
        }
    }
    return merged;
}

bool requiresIPhoneOS(const NS::Bundle& bundle)
{
    const QVariant value = bundle.objectForInfoDictionaryKey("LSRequiresIPhoneOS");
    if (!NS::isNumber(value) && value.typeId() != QMetaType::QString)
        return false;
    return NS::boolValue(value);
}

bool supportsArchitectures(const QList<int>& architectures)
{
    return architectures.isEmpty() || architectures.contains(7) || architectures.contains(16777223);
}

bool supportsSystemArchitecture(const NS::Bundle& bundle)
{
    return supportsArchitectures(bundle.executableArchitectures());
}

} // namespace QVBundleExtensions
