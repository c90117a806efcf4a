#pragma once
// Tests that act as a second user (root's tests switch a child to nobody) need a place that user can enter: the
// build tree may lie in a folder only its owner enters (a `mktemp -d` checkout, root's home), and then neither
// the sockets under FERROWALL_ROOT nor the programs in bin/ are reachable for the other user. The shared
// scratch folder is made once per test process under /tmp, open for others to enter (0755), and removed with
// everything in it when the process that made it ends. It also keeps socket paths short.
//
//   fwtest::useSharedRoot()            FERROWALL_ROOT becomes <scratch>/root (made 0755); answers it
//   fwtest::programForOtherUsers(path) a copy of the executable in <scratch>/bin, runnable by every user

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fwtest {

namespace detail {

struct SharedScratchFolder {
    std::string path;
    pid_t owner = -1;

    SharedScratchFolder()
    {
        char pattern[] = "/tmp/fwtest-XXXXXX";
        if (!mkdtemp(pattern)) {
            ADD_FAILURE() << "cannot make a scratch folder under /tmp: " << std::strerror(errno);
            return;
        }
        path = pattern;
        owner = getpid();
        chmod(path.c_str(), 0755); // mkdtemp makes it 0700: others could not enter it
    }
    ~SharedScratchFolder()
    {
        // Forked children that leave by exit() run this too: only the process that made the folder removes it.
        if (owner != getpid() || path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline bool makeFolder(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return !error && chmod(path.c_str(), 0755) == 0;
}

} // namespace detail

// The scratch folder of this test process (made at the first call); empty when it could not be made.
inline const std::string& sharedScratch()
{
    static detail::SharedScratchFolder folder;
    return folder.path;
}

// Points FERROWALL_ROOT at a root in the shared scratch folder, so that another user reaches the sockets and
// files of the programs under test; answers the root. Calling it again gives the same root.
inline std::string useSharedRoot()
{
    const std::string root = sharedScratch() + "/root";
    EXPECT_TRUE(detail::makeFolder(root)) << "cannot make " << root;
    setenv("FERROWALL_ROOT", root.c_str(), 1);
    return root;
}

// A copy of the executable at `path` that every user may run, in the shared scratch folder (made once);
// answers its path, or `path` itself when the copy fails (the test then fails where it runs the program).
inline std::string programForOtherUsers(const std::string& path)
{
    const std::string folder = sharedScratch() + "/bin";
    const std::string copy = folder + "/" + std::filesystem::path(path).filename().string();
    if (access(copy.c_str(), X_OK) == 0)
        return copy;
    std::error_code error;
    if (!detail::makeFolder(folder) ||
        !std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, error) ||
        chmod(copy.c_str(), 0755) != 0) {
        ADD_FAILURE() << "cannot copy " << path << " to " << copy << ": " << error.message();
        return path;
    }
    return copy;
}

} // namespace fwtest
