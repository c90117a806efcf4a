#include "FWCReadOnlyTextView.h"

NS_DEFINE_CLASS(FWCReadOnlyTextView, 0)
