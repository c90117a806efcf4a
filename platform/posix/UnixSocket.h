#pragma once
// Binding and connecting Unix-domain sockets by file path, whatever the length of the path. A socket address
// holds at most 107 bytes of path; a longer path is reached through its directory: the directory is opened
// for the duration of the call and the address names /proc/self/fd/<descriptor>/<file name>, which the kernel
// resolves like any other path (the socket file is made, or found, in that directory). Only the file name
// itself must stay short. Everything that binds or connects a Unix socket by path goes through here.

#include <string>

namespace Posix {

// bind(2) of `fd` to `path`: 0, or -1 with errno (ENAMETOOLONG when even the file name is too long).
int bindUnixSocket(int fd, const std::string& path);
// connect(2) of `fd` to `path`, retried after EINTR: 0, or -1 with errno.
int connectUnixSocket(int fd, const std::string& path);
// A new socket of `type` (SOCK_STREAM, SOCK_SEQPACKET; may include SOCK_NONBLOCK; close-on-exec is added)
// connected to `path`, or -1 with errno.
int connectedUnixSocket(const std::string& path, int type);

} // namespace Posix
