#pragma once
// The IOKit return codes live with the kernel interfaces, so the kernel side and the user side share one
// definition of every value.

#include "kernel/IOReturn.h"
