#include "FWCApplication.h"

#include "foundation/UserDefaults.h"

NS_DEFINE_CLASS(FWCApplication, 0)

FWCApplication::FWCApplication() { registerApplicationDefaults(); }

void FWCApplication::registerApplicationDefaults()
{
    NS::UserDefaults::standardUserDefaults()->registerDefaults({
        {QStringLiteral("UseFlatFileAdapter"), false},
        {QStringLiteral("UseNSUserDefaults"), false},
        {QStringLiteral("AutosaveChanges"), true},
    });
}
