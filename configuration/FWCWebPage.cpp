#include "FWCWebPage.h"

#include "FWCRecordingWebPage.h"

#include "foundation/Log.h"

namespace {

FWCWebPageFactory& factory()
{
    static FWCWebPageFactory f;
    return f;
}

} // namespace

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
