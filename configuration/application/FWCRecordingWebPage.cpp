#include "FWCRecordingWebPage.h"

NS::Ref<NS::View> FWCRecordingWebPage::view()
{
    if (!m_view)
        m_view = NS::make<NS::View>(NS::Rect{{0, 0}, {100, 100}});
    return m_view;
}

bool FWCRecordingWebPage::callFromPage(const QString& objectName, const QString& method, const QVariantList& arguments,
                                       QVariant* result)
{
    auto object = scriptObject.lock();
    if (!object || objectName != scriptObjectName)
        return false;
    return object->callScriptMethod(method, arguments, result);
}
