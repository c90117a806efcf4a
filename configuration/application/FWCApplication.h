#pragma once
// The configuration app's application class: the product's application (keyboard events that were not typed
// are dropped, see FWApplication) that registers the app's storage switches when it is made:
// UseFlatFileAdapter NO, UseNSUserDefaults NO, AutosaveChanges YES.

#include "FWApplication.h"

class FWCApplication : public FWApplication {
    NS_OBJECT(FWCApplication, FWApplication)
public:
    FWCApplication();
    // The defaults the application registers (also for tests that run without the application).
    static void registerApplicationDefaults();
};
