#pragma once
// Port and protocol numbers and their names, from the system's service and protocol databases
// (/etc/services and /etc/protocols, Debian's netbase), read once per process on the first look-up. They are
// the machine's, not Ferrowall's: a private FERROWALL_ROOT does not move them.
//
// Services: each name keeps the port of the first line that names it; a port used by several names maps to
// the last of them. Service names are looked up in lower case, so a name the file spells with capitals is
// never found. Protocols: names are kept in upper case and looked up in upper case; later lines replace
// earlier ones, and the program's own entries 250 LAP, 251 AURP, 252 ASP, 253 AFP and 255 RAW replace any
// file entry with the same number or name. An unreadable file gives empty tables (not read again).
//
// The tables are built on the first look-up without a lock and only read afterwards; call a look-up once on
// the main thread before using them from several threads.

#include <QString>
#include <QtGlobal>

// The service name of a port; a null string when the port has none.
QString FWServiceNameForPort(quint32 port);
// The port of a service name (looked up in lower case); NS::NotFound when unknown.
qint64 FWPortForServiceName(const QString& name);
// The protocol name of a number, in upper case; a null string when unknown.
QString FWProtocolNameForNumber(quint32 protocol);
// The number of a protocol name (looked up in upper case); NS::NotFound when unknown.
qint64 FWProtocolNumberForName(const QString& name);

// Fill the tables from the files (done by the look-ups when needed).
void FWLoadServiceNames();
void FWLoadProtocolNames();

// Forgets the tables, so the next look-up reads the files again: from `folder` (tests that write their own
// "services" and "protocols"), else the system's.
void FWResetServiceAndProtocolNamesForTesting(const QString& folder = QString());
