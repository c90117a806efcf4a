#pragma once
// The kernel extension's log: every line goes to the kernel log behind the prefix "FW(<build>) ".
// Broken internal invariants go through QVKERN_INTERNAL_ERROR (qvkern.h): fatal in debug builds, logged
// otherwise so that the kernel host keeps running.

#include "qvkern.h"

void FWKLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
