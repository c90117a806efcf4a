#pragma once
// Who is logged in at the console, and the watch that tells the daemon when that changes.
//
// The console user comes from a source behind one interface: on Linux the login manager (logind over the
// system bus: the active graphical session of seat0), in tests a scripted source. While the login screen
// holds the seat (a greeter session), the console user is "loginwindow" with the greeter's ids: nobody is
// logged in. Where no source can be reached (no system bus, no logind) the daemon logs it and carries on
// without a watch: nobody ever counts as logged in at the console.
//
// The watch calls FWDConsoleUserCallback with its context object whenever the source reports a change; it
// posts FWDConsoleUserDidChangeNotification (userInfo "uid", "gid", "name") or, with nobody at the console,
// FWDConsoleUserDidLogOutNotification, synchronously on the default notification centre with the context as
// object. Main thread only.

#include "FWConsoleUserSource.h"

#include "foundation/Object.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

inline const QString FWDConsoleUserDidChangeNotification = QStringLiteral("FWDConsoleUserDidChangeNotification");
inline const QString FWDConsoleUserDidLogOutNotification = QStringLiteral("FWDConsoleUserDidLogOutNotification");
// The source in use. Until one is set: logind where the system bus offers it (made on first use), else none.
std::shared_ptr<FWConsoleUserSource> FWDConsoleUserSourceInUse();
void FWDSetConsoleUserSource(std::shared_ptr<FWConsoleUserSource> source);

// Starts the watch with `context` (the daemon). Answers NO with a logged step code: -1 no context, -2 the
// source did not start. No source at all: logged, and YES (the daemon carries on).
bool FWDStartConsoleUserWatch(const NS::ObjectRef& context);
void FWDStopConsoleUserWatch();
void FWDConsoleUserCallback(const NS::Object* context);
// The console user's name with its ids; a null string when nobody is logged in.
QString FWDCopyConsoleUser(quint32* uid, quint32* gid);
// The user id of whoever holds the console; nullopt when nobody does (the login screen included).
std::optional<quint32> FWDConsoleUserID();
