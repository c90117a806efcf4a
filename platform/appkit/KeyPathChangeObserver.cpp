#include "appkit/KeyPathChangeObserver.h"

namespace NS::detail {

NS_DEFINE_CLASS(KeyPathChangeObserver, 0)

void KeyPathChangeObserver::observeValueForKeyPath(const QString& keyPath, Object*, const QVariantMap&, void*)
{
    if (changed)
        changed(keyPath);
}

} // namespace NS::detail
