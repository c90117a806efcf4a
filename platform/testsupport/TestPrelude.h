#pragma once
// What nearly every test program includes, compiled once per build as the tests' shared precompiled header
// (and included as text where the compiler cannot share one): GoogleTest, the Qt core types with readable
// printers, and the standard library most tests use. Nothing here may define macros that tests could trip on.

#include "testsupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
