#include "QVRolloverTokenExtensions.h"

#include "QVRolloverTokenContainerView.h"

namespace QVRolloverTokenExtensions {

NS::Ref<QVRolloverTokenContainerView> rolloverTokenContainerView(NS::View* view)
{
    if (!view)
        return nullptr;
    for (const auto& sub : view->subviews())
        if (auto container = std::dynamic_pointer_cast<QVRolloverTokenContainerView>(sub))
            return container;
    auto container = NS::make<QVRolloverTokenContainerView>(view->bounds());
    container->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    view->addSubview(container, NS::WindowOrderingMode::Above, nullptr);
    return container;
}

} // namespace QVRolloverTokenExtensions
