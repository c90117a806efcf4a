// The main() of a test program that holds the tests of several sources (fw_tests in cmake/Ferrowall.cmake).
// ctest runs such a program once per source, with a --gtest_filter of that source's test suites. Run without
// a filter, the program does the same: each source's tests in a process of their own, with the arguments it
// was given (--gtest_shuffle, say), so that no source's tests see what another source's left in the process.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

// Defined by each batch program's generated source: the filters of its sources, in order.
extern const char* const fwTestBatchFilters[];
extern const int fwTestBatchFilterCount;

namespace {

bool choosesTests(int argc, char** argv)
{
    if (std::getenv("GTEST_FILTER"))
        return true;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--gtest_filter", 14) == 0 || std::strncmp(a, "--gtest_list_tests", 18) == 0
            || std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "--gtest_help") == 0)
            return true;
    }
    return false;
}

// Runs this program on one filter; answers whether it passed.
bool runSource(int argc, char** argv, const char* filter)
{
    std::string filterArgument = std::string("--gtest_filter=") + filter;
    std::vector<char*> arguments(argv, argv + argc);
    arguments.push_back(filterArgument.data());
    arguments.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, arguments.data(), environ)) {
        std::fprintf(stderr, "cannot run %s: %s\n", filterArgument.c_str(), std::strerror(error));
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (fwTestBatchFilterCount <= 1 || choosesTests(argc, argv)) {
        testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    std::vector<const char*> failed;
    for (int i = 0; i < fwTestBatchFilterCount; ++i)
        if (!runSource(argc, argv, fwTestBatchFilters[i]))
            failed.push_back(fwTestBatchFilters[i]);
    std::printf("\n%d of %d test sources passed\n", fwTestBatchFilterCount - int(failed.size()), fwTestBatchFilterCount);
    for (const char* filter : failed)
        std::printf("FAILED: --gtest_filter=%s\n", filter);
    return failed.empty() ? 0 : 1;
}
