#include "FWCVersionLog.h"

#include "foundation/Log.h"

void FWCLogWithVersion(const QString& message) { NS::Log("%s: %@", "3.7.1 (4722)", message); }
