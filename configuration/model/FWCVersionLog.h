#pragma once
// The configuration app's log lines: "<version (build)>: <message>", as every program of the product writes
// them.

#include <QString>

void FWCLogWithVersion(const QString& message);
