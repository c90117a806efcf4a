#pragma once
// Posted by the connection list's view (object: the view) when its line count changed; the window sizes
// itself by it.

#include <QString>

inline const QString FWMConnectionsViewDidChangeLineCountNotification =
    QStringLiteral("FWMConnectionsViewDidChangeLineCountNotification");
