#pragma once
// Path tests and symbolic-link resolution.

#include <QString>

namespace QVPathExtensions {

// The string made from null-terminated file-system path bytes (UTF-8; invalid bytes as the file manager
// maps them).
QString stringWithFileSystemRepresentation(const char* path);
// True when the path contains "/.Trash/" or "/.Trashes/" (exact case).
bool isTrashFolderSubPath(const QString& path);
// Prefix by whole components: "/Applications/Foo" is a path prefix of "/Applications/Foo/Bar", not of
// "/Applications/FooBar"; an empty prefix is none.
bool hasPathPrefix(const QString& path, const QString& prefix);
// The absolute path with symbolic links resolved as far as the path exists; the rest is appended as it
// stands. The receiver itself when nothing changed or on an error (too long, more than 33 links).
QString stringByResolvingValidSymlinksInPath(const QString& path);
// realpath(3) of the path; the path itself when that fails.
QString stringByResolvingSymlinksInPathUsingRealpath(const QString& path);

} // namespace QVPathExtensions
