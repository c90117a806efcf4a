#pragma once
// For tests only: forgets the once-per-process state of the text look-up (default bundle, logging mode read
// from the user defaults, reported keys, English flag), as if the process had just started.

void QVLocalizationResetForTesting();
