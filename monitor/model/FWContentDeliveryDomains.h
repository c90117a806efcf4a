#pragma once
// Whether a host name belongs to a content-delivery network: its last two labels are one of a built-in set
// of 15 domains (compared ignoring case).

#include <QString>

bool FWIsContentDeliveryDomain(const QString& hostName);
