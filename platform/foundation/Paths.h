#pragma once
// Every absolute system path ("/Library/Ferrowall", "/var/run/...") goes through Paths::resolve, which puts
// it under the root prefix: the environment variable FERROWALL_ROOT, default "/". Tests and demos run in a
// private tree that way. Users' home folders follow the root too: under "/" they come from the user
// database, under another root they are <root>/home/<name>.

#include <QString>

namespace NS::Paths {

// The root prefix, absolute and clean, without a trailing slash except for "/" itself.
QString root();

// An absolute path under the root: resolve("/Library/Ferrowall") is "<root>/Library/Ferrowall". The path is
// cleaned first (".." cannot climb out of the root); a path already under the root is answered unchanged;
// a relative path is answered cleaned but not prefixed.
QString resolve(const QString& absolutePath);

// The current user's login name (from the user database; $USER or the uid as text when there is none).
QString userName();
// Home folders; empty for an unknown user.
QString homeDirectory();
QString homeDirectoryForUser(const QString& userName);

// "~" and "~/x" become the current user's home (plus "/x"), "~name/x" that user's; anything else, and a
// tilde naming an unknown user, is answered unchanged. A trailing slash is dropped.
QString expandTilde(const QString& path);
// The reverse: a path inside the current user's home comes back as "~" or "~/...".
QString abbreviateWithTilde(const QString& path);

// <root>/var/run/ferrowall, made (with its parents) when missing; no trailing slash.
QString runDirectory();
// The folder for temporary files, with a trailing slash: $TMPDIR or /tmp/ under the root "/", else
// <root>/tmp/ (made when missing).
QString temporaryDirectory();

} // namespace NS::Paths
