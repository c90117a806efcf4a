#pragma once
// What nearly every library source includes, compiled once per build as the libraries' shared precompiled
// header: Qt's core value types and the standard library they are used with. Parsing these is most of the time
// a library source takes to compile. Only libraries that use Qt share it (see fw_share_library_prelude), and
// nothing here may define a macro a source could trip on.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>
