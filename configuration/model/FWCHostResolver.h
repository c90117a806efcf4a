#pragma once
// Host-name resolution for destinations typed or pasted as text: every address of a name, in the resolver's
// order, without duplicates and without IPv6 interface suffixes ("fe80::1%eth0" -> "fe80::1"). The look-up
// is synchronous on the calling thread. Tests install their own resolver.

#include <QString>
#include <QStringList>
#include <functional>

// The addresses of `name` as display strings; empty when it does not resolve.
QStringList FWCAddressesForHostName(const QString& name);

// Replaces the resolver (its answers are cleaned as above); an empty function restores the system's.
void FWCSetHostNameResolver(std::function<QStringList(const QString& name)> resolver);
