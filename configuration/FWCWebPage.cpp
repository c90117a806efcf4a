#include "FWCWebPage.h"

#include "foundation/Log.h"

namespace {

FWCWebPageFactory& factory()
{
    static FWCWebPageFactory f;
    return f;
}

} // namespace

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

std::shared_ptr<FWCWebPage> FWCMakeWebPage()
{
    if (factory())
        return factory()();
    // This build carries no page engine: the page's place stays empty.
    static bool logged = false;
    if (!logged) {
        NS::Log("configuration: no web engine in this build; web pages are not shown");
        logged = true;
    }
    return std::make_shared<FWCRecordingWebPage>();
}

void FWCSetWebPageFactory(FWCWebPageFactory f) { factory() = std::move(f); }
