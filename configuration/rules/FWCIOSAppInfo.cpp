#include "FWCIOSAppInfo.h"

namespace detail {
NS_DEFINE_CLASS_NAMED(FWCIOSAppInfo, "_FWCIOSAppInfo", 0)
}
