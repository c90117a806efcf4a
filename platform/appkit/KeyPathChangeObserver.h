#pragma once
// An observer that hands each observed key-path change to a function: how the table and outline views follow
// the controllers they are bound to.

#include "foundation/Object.h"

#include <QString>
#include <functional>

namespace NS::detail {

class KeyPathChangeObserver final : public Object {
    NS_OBJECT(KeyPathChangeObserver, Object)
public:
    std::function<void(const QString& keyPath)> changed;
    void observeValueForKeyPath(const QString& keyPath, Object*, const QVariantMap&, void*) override;
};

} // namespace NS::detail
