#include "FWCWebPage.h"

#include "FWCRecordingWebPage.h"

#include "appkit/Workspace.h"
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
    // A program that shows no pages (the app's tests, its test clients) links no engine.
    return std::make_shared<FWCRecordingWebPage>();
}

void FWCSetWebPageFactory(FWCWebPageFactory f) { factory() = std::move(f); }

bool FWCOpenWebAddress(const QUrl& url, const char* page)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || !(scheme == u"http" || scheme == u"https" || scheme == u"mailto")) {
        NS::Log("configuration: the %s asked to open \"%@\", which is not a web address", page,
                url.toString(QUrl::FullyEncoded));
        return false;
    }
    NS::Workspace::sharedWorkspace()->openURL(url);
    return true;
}
