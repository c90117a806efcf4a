#include "FWCWebPage.h"

#include "FWCWebEnginePage.h"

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
    return std::make_shared<FWCWebEnginePage>();
}

void FWCSetWebPageFactory(FWCWebPageFactory f) { factory() = std::move(f); }
