#pragma once
// The system copy engine: copies a file or a directory tree with its data, its stat metadata (mode, owner
// where permitted, access and modification times) and its extended attributes (which carry the POSIX
// access-control lists on Linux), reporting each step to a callback that may go on, skip the item or quit.
//
// Flags: COPYFILE_DATA, COPYFILE_STAT, COPYFILE_XATTR, COPYFILE_ACL (COPYFILE_ALL: all four);
// COPYFILE_RECURSIVE copies a directory's contents; COPYFILE_NOFOLLOW_SRC copies a symbolic link as a link
// (inside a recursive copy links are always copied as links). Files, directories and symbolic links are
// copied; other kinds (sockets, devices, FIFOs) fail with ENOTSUP.
//
// Callback events (what, stage):
//   COPYFILE_RECURSE_FILE     START before and FINISH after each non-directory item of a recursive copy
//   COPYFILE_RECURSE_DIR      START before a directory's contents
//   COPYFILE_RECURSE_DIR_CLEANUP FINISH after them
//   COPYFILE_COPY_DATA        PROGRESS after each chunk of data, with the bytes copied in the state
//   COPYFILE_RECURSE_ERROR    ERR when an item cannot be examined; any other `what` with ERR when copying it
//                             failed. errno holds the reason while the callback runs.
// Answers: COPYFILE_CONTINUE, COPYFILE_SKIP (skip this item), COPYFILE_QUIT (stop; copyfile fails with
// ECANCELED unless an error caused it, in which case that error stays).

#include <QString>
#include <cstdint>
#include <functional>

namespace NS {

inline constexpr std::uint32_t COPYFILE_ACL = 1u << 0;
inline constexpr std::uint32_t COPYFILE_STAT = 1u << 1;
inline constexpr std::uint32_t COPYFILE_XATTR = 1u << 2;
inline constexpr std::uint32_t COPYFILE_DATA = 1u << 3;
inline constexpr std::uint32_t COPYFILE_SECURITY = COPYFILE_STAT | COPYFILE_ACL;
inline constexpr std::uint32_t COPYFILE_METADATA = COPYFILE_SECURITY | COPYFILE_XATTR;
inline constexpr std::uint32_t COPYFILE_ALL = COPYFILE_METADATA | COPYFILE_DATA;
inline constexpr std::uint32_t COPYFILE_RECURSIVE = 1u << 15;
inline constexpr std::uint32_t COPYFILE_NOFOLLOW_SRC = 1u << 18;

enum CopyFileWhat : int {
    COPYFILE_RECURSE_FILE = 1,
    COPYFILE_RECURSE_DIR = 2,
    COPYFILE_RECURSE_DIR_CLEANUP = 3,
    COPYFILE_COPY_DATA = 4,
    COPYFILE_COPY_XATTR = 5,
    COPYFILE_RECURSE_ERROR = 6,
};
enum CopyFileStage : int { COPYFILE_START = 1, COPYFILE_FINISH = 2, COPYFILE_ERR = 3, COPYFILE_PROGRESS = 4 };
enum CopyFileAnswer : int { COPYFILE_CONTINUE = 0, COPYFILE_SKIP = 1, COPYFILE_QUIT = 2 };

class CopyFileState {
public:
    using Callback = std::function<int(int what, int stage, CopyFileState& state, const QString& source,
                                       const QString& destination)>;
    void setStatusCallback(Callback callback) { m_callback = std::move(callback); }
    const Callback& statusCallback() const { return m_callback; }
    // COPYFILE_STATE_COPIED: the bytes of the current file copied so far.
    std::int64_t copied() const { return m_copied; }
    void setCopied(std::int64_t copied) { m_copied = copied; }

private:
    Callback m_callback;
    std::int64_t m_copied = 0;
};

// 0 on success; -1 with errno set on failure.
int copyfile(const QString& source, const QString& destination, CopyFileState* state, std::uint32_t flags);

} // namespace NS
