#include "FWCWebPage.h"

#include "FWCRecordingWebPage.h"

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
