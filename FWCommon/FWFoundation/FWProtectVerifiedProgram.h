#pragma once
// The first thing every program that the kernel extension verifies does in main (the daemon, the agent and
// their signed stand-ins in the tests), before it opens a client of the extension or the daemon link:
//   1. it refuses to run when its environment names a variable that changes the code it loads: every
//      variable of the dynamic loader (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH, ... : all LD_ names), the C
//      library's tunables (GLIBC_TUNABLES) and module paths (GCONV_PATH, LOCPATH), and the plug-in and module
//      paths of the libraries the programs use (Qt, OpenSSL, GTK and GIO, Mesa). It says which on standard
//      error and exits with kFWRefusedEnvironmentStatus;
//   2. it clears the page engine's variables that would run another program as its page renderer, hand the
//      engine command-line switches (a command to put before the renderer, a debugging port) or let other
//      processes drive its pages (QTWEBENGINEPROCESS_PATH, QTWEBENGINE_CHROMIUM_FLAGS,
//      QTWEBENGINE_REMOTE_DEBUGGING). Cleared rather than refused: desktops set such flags for their own
//      reasons, and the programs' pages need none of them;
//   3. it makes itself non-dumpable, so that other processes of its user can neither trace it nor read or
//      write its memory (nor take its descriptors); the kernel extension refuses a client that has not.
// Plain C++ (no Qt), so that small test programs compile it in as it is.
//
// What the environment made the loader do before main cannot be undone here: the extension checks what the
// process maps when it opens its client. This refusal keeps the programs from loading such code later.

inline constexpr int kFWRefusedEnvironmentStatus = 78;

// Whether the variable `name` (without "=value") is one that refuses the start.
bool FWIsLoaderVariable(const char* name);
// The first "NAME=value" entry of `environment` (null-terminated) whose name refuses the start; null if none.
const char* FWFirstLoaderVariable(char* const* environment);

// The variables the start clears (null-terminated list).
extern const char* const kFWClearedEngineVariables[];

// Refuses (exits) or protects the process as described above. `program` names it in the message.
void FWProtectVerifiedProgram(const char* program);
