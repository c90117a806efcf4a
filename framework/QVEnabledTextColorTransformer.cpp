#include "QVEnabledTextColorTransformer.h"

#include "appkit/Color.h"
#include "foundation/Number.h"

NS_DEFINE_CLASS(QVEnabledTextColorTransformer, 0)

void QVRegisterEnabledTextColorTransformer()
{
    NS::ValueTransformer::setValueTransformer(NS::make<QVEnabledTextColorTransformer>(), "QVEnabledTextColor");
}

QVariant QVEnabledTextColorTransformer::transformedValue(const QVariant& value) const
{
    return NS::wrap(NS::boolValue(value) ? NS::Color::controlTextColor() : NS::Color::disabledControlTextColor());
}
