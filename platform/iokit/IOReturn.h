#pragma once
// The IOKit return codes for kernel-side code: the same constants the user side compares against
// (iokit/user/IOReturn.h), so both sides agree on every value.

#include "iokit/user/IOReturn.h"
