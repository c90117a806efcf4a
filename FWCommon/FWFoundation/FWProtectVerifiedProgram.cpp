#include "FWProtectVerifiedProgram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace {

// Every name the dynamic loader reads starts with "LD_"; the rest are read by the C library or by libraries
// the programs load, and each names a place to load code (or the loader's and allocator's settings) from.
constexpr const char* kLoaderNames[] = {
    "GLIBC_TUNABLES",                              // the loader's and allocator's tunables
    "GCONV_PATH",                                  // character-set conversion modules (shared objects)
    "LOCPATH",                                     // locale data the C library parses
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", // Qt plug-ins
    "OPENSSL_CONF", "OPENSSL_ENGINES", "OPENSSL_MODULES", // OpenSSL engines and providers
    "GTK_MODULES", "GTK3_MODULES", "GTK_PATH", "GIO_EXTRA_MODULES", "GIO_MODULE_DIR", // a GTK platform theme
    "LIBGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_DIRS", "__EGL_VENDOR_LIBRARY_FILENAMES", // OpenGL drivers
};

} // namespace

const char* const kFWClearedEngineVariables[] = {
    "QTWEBENGINEPROCESS_PATH",      // the renderer's executable
    "QTWEBENGINE_CHROMIUM_FLAGS",   // any engine switch, among them a command prefix for every renderer
    "QTWEBENGINE_REMOTE_DEBUGGING", // a port through which any local process drives the pages
    nullptr,
};

namespace {

void say(const char* program, const char* what, const char* detail)
{
    std::fprintf(stderr, "%s: refusing to start: %s%s\n", program && *program ? program : "program", what, detail);
    std::fflush(stderr);
}

} // namespace

bool FWIsLoaderVariable(const char* name)
{
    if (!name)
        return false;
    if (std::strncmp(name, "LD_", 3) == 0)
        return true;
    for (const char* known : kLoaderNames)
        if (std::strcmp(name, known) == 0)
            return true;
    return false;
}

const char* FWFirstLoaderVariable(char* const* environment)
{
    for (char* const* entry = environment; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        const size_t length = equals ? size_t(equals - *entry) : std::strlen(*entry);
        char name[128];
        if (length >= sizeof name)
            continue; // no name of the list is this long
        std::memcpy(name, *entry, length);
        name[length] = 0;
        if (FWIsLoaderVariable(name))
            return *entry;
    }
    return nullptr;
}

void FWProtectVerifiedProgram(const char* program)
{
    if (const char* entry = FWFirstLoaderVariable(environ)) {
        const char* equals = std::strchr(entry, '=');
        char name[128];
        const size_t length = equals ? size_t(equals - entry) : std::strlen(entry);
        std::snprintf(name, sizeof name, "%.*s", int(length), entry);
        say(program, name, " is set, and it would make this program load code that is not its own");
        std::_Exit(kFWRefusedEnvironmentStatus);
    }
    for (const char* const* name = kFWClearedEngineVariables; *name; ++name)
        ::unsetenv(*name);
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) {
        say(program, "it cannot keep other processes from tracing it", "");
        std::_Exit(kFWRefusedEnvironmentStatus);
    }
}
