#pragma once
// Bundle names with and without localization and fall-back, the Info dictionary as stored and merged with
// its localization, and two bundle tests.

#include "foundation/Bundle.h"

#include <QUrl>

namespace QVBundleExtensions {

// The bundle at a path; with `invalidateCache` what it has read is dropped first (values handed out stay valid).
NS::Ref<NS::Bundle> bundleWithPath(const QString& path, bool invalidateCache);
NS::Ref<NS::Bundle> bundleWithURL(const QUrl& url, bool invalidateCache);

// The localized Info value (when included), else the Info value, else (with fall-back) the bundle folder's
// name without extension, else null.
QString bundleNameForKey(const NS::Bundle& bundle, const QString& key, bool includeLocalizedValues, bool fallback);
QString bundleName(const NS::Bundle& bundle);                         // CFBundleName, not localized
QString localizedBundleName(const NS::Bundle& bundle);
QString localizedBundleNameWithoutFallback(const NS::Bundle& bundle); // null when neither dictionary has it
QString bundleDisplayName(const NS::Bundle& bundle);                  // CFBundleDisplayName
QString localizedBundleDisplayName(const NS::Bundle& bundle);
QString localizedBundleDisplayNameWithoutFallback(const NS::Bundle& bundle);

// The Info dictionary as stored in its file (nullopt when the file cannot be read); the Info dictionary
// itself when it names no file.
std::optional<QVariantMap> infoPlist(const NS::Bundle& bundle);
// Every key of the Info dictionary, with localized values taking precedence (dictionaries merged per key).
QVariantMap mergedLocalizedInfoDictionary(const NS::Bundle& bundle);
bool requiresIPhoneOS(const NS::Bundle& bundle);
// True when the executable lists no architectures, or lists 32- or 64-bit Intel (7, 16777223).
bool supportsSystemArchitecture(const NS::Bundle& bundle);
bool supportsArchitectures(const QList<int>& architectures);

} // namespace QVBundleExtensions
