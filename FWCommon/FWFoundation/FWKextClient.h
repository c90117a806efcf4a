#pragma once
// The program side of the link to the kernel extension: one process-wide user-client connection to the
// service "io_quorv_FWNKE", opened with the program's client type, and a plain function per external method a
// program calls. The state (client type, connection, challenge, session secret, connection-name seed) is
// process-wide; the connection is opened and closed on the main thread, while the blocking waits (methods 6
// and 25) run on threads of their own beside the other calls.
//
// Results follow one rule: a kernel answer other than success is reported as a failure (NO, a non-zero code,
// an error or an exception, as each function says), never as success. Functions that raise do so only where
// the caller cannot go on (rule upload, filter switch, process exit, monitor interest); the exception's name
// is fixed per function and its reason carries the code.
//
// The handshake answers the kernel's challenge with MD5 over the challenge and the 16-byte constant of the
// client type; the constants come from the root-owned settings file the kernel extension reads
// (FWKSettings.h), with the same built-in defaults.

#include "FWKernelInterface.h"
#include "iokit/user/IOReturn.h"

#include "foundation/Object.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

class FWError;

// Exception names of the functions that raise.
inline const QString FWKextOpenException = QStringLiteral("FWKextOpenException");
inline const QString FWKextUploadRuleTablesException = QStringLiteral("FWKextUploadRuleTablesException");
inline const QString FWKextSetFilterActiveException = QStringLiteral("FWKextSetFilterActiveException");
inline const QString FWKextProcessDidExitException = QStringLiteral("FWKextProcessDidExitException");
inline const QString FWKextSetMonitorInterestException = QStringLiteral("FWKextSetMonitorInterestException");

// The kernel extension's bundle identifier, and the tool that lists loaded extensions (under the root prefix).
inline constexpr char FWKextBundleIdentifier[] = "io.quorv.nke.Ferrowall";
inline constexpr char FWKextStatToolPath[] = "/usr/sbin/kextstat";
inline constexpr char FWKextServiceName[] = "io_quorv_FWNKE";

// --- process-wide state ---------------------------------------------------------------------------------------
// The client type: -1 until set; each program sets it at start-up before anything else here runs.
void FWSetClientType(int32_t type);
int32_t FWClientType();
// The session secret fetched (or, in the daemon, created) from the kernel extension: up to 16 bytes, empty
// when none. It keeps its value after closing.
QByteArray FWSessionSecret();
// The connection-name seed last fetched; 0xFFFFFFFE when the fetch failed.
uint32_t FWConnectionNameSeed();
// The raw connection handle (0 when closed), for the dispatcher and for tests.
uint32_t FWKextConnection();
// The daemon's notification port while its connection is open, else 0.
uint32_t FWKextNotificationPort();

// --- version and opening ------------------------------------------------------------------------------------
// Runs the extension-listing tool and answers NO only when it lists this bundle identifier with a build other
// than 4722; YES when the build matches, when the extension is not listed, or when the tool cannot be run
// (logged).
bool FWKextCheckLoadedVersion();
// Opens the process's connection with `type` (37002, 37003, 37004 or 37009). Raises FWKextOpenException when
// a connection is already open or the type is none of those. Answers nil on success; otherwise FWError 7
// (service or port missing; with one argument, the kernel's code, when the kernel refused this process with
// kIOReturnNotPermitted) or 8 (any other failure to open). The daemon's connection also gets its
// notification port. Whatever the outcome, the challenge is fetched and the shared dispatcher watches the
// connection for death.
NS::Ref<FWError> FWKextOpen(int32_t type);
bool FWKextIsOpen();
// Stops the shared dispatcher, calls method 21 (which wakes this client's blocked waits, also on a closed
// connection, harmlessly), destroys the notification port and closes the connection. Twice is harmless.
void FWKextClose();

// --- the methods ----------------------------------------------------------------------------------------------
bool FWKextPing();
// YES when the extension answers its build text and it is "4722"; a different text is logged.
bool FWKextCheckVersion();
// Answers the challenge fetched at opening. The kernel's answer is not checked here: a wrong answer shows when
// the seed and the secret are refused.
void FWKextAuthenticate();
// Stores the seed; a failed call leaves 0xFFFFFFFE. Answers the call's code.
kern_return_t FWKextFetchConnectionNameSeed();
// On success the session secret holds the returned bytes; on failure it is unchanged. Answers the code.
kern_return_t FWKextFetchSessionSecret();
// The daemon's: creates (or returns) the per-boot secret. Answers its byte count; on failure the secret is
// emptied and 0 is answered.
uint32_t FWKextCreateSessionSecret();
// Blocks until the extension has news for this client; YES and the event value on success.
bool FWKextWaitForNotification(uint32_t* value);
bool FWKextWaitForNotificationIgnoringValue();
// Clears the copied flag, then copies the head of the pending queue: YES only when a request was copied.
bool FWKextCopyNextPendingRequest(EPi13* request);
// The call's code (kIOReturnNotFound for a request that is gone, kIOReturnBadArgument for a bad verdict ...).
kern_return_t FWKextAnswerPendingRequest(uint64_t requestIdentifier, uint32_t verdict);
// Uploads the two tables (which stay the caller's). Raises FWKextUploadRuleTablesException with ": <code>".
void FWKextUploadRuleTables(const QByteArray& globalTable, const QByteArray& executableTable);
// Replaces the tables a change touches: the listed executables' (keys: per executable a u16 length and the
// key; blocks: their rule blocks in the per-executable format) and, with a global buffer, the global tables,
// in one commit. All or nothing; raises FWKextUploadRuleTablesException with ": <code>" when the kernel
// refuses it, and the tables are then as they were.
void FWKextReplaceRuleTables(const std::optional<QByteArray>& globalTable, const QByteArray& keys,
                             const QByteArray& executableTable);
bool FWKextIsFilterActive();
// Raises FWKextSetFilterActiveException with ": <code>".
void FWKextSetFilterActive(bool active);
// Raises FWKextProcessDidExitException with " :<pid> :<code>".
void FWKextProcessDidExit(int32_t pid);
// YES for pid 0 and while no connection is open (no call); else YES when the kernel knows the process.
bool FWKextProcessExists(int32_t pid);
// Copies the socket list into `buffer` (its whole size is offered). On failure the start of the buffer is an
// empty list (a zeroed 20-byte header, as far as the buffer reaches) and NO is answered; the code -9 (no socket
// tracked) is not logged, other codes are.
bool FWKextCopySocketList(QByteArray& buffer);
// `pathBuffer` may be null (no path wanted).
bool FWKextGetProcessInfo(int32_t pid, char* pathBuffer, uint32_t pathBufferSize, FWKTaskInfo* info);
// Clears the count, then blocks. Answers the call's code.
kern_return_t FWKextWaitForUnattributedProcesses(FWKUnattributedProcesses* processes);
bool FWKextSetResponsibleProcesses(const FWKResponsibleProcesses& processes);
// Raises FWKextSetMonitorInterestException with ": <code>".
void FWKextSetMonitorInterest(uint32_t mask);
// The pause of the dispatcher's wait thread after each event, in milliseconds.
void FWKextSetMaximumNotificationInterval(uint32_t milliseconds);
// Starts the shared dispatcher's wait thread; NO when no connection is open.
bool FWKextStartNotificationThread();

namespace detail {
// The answer to a challenge for a client type with the given constants (MD5 of challenge ‖ constant).
QByteArray FWKextChallengeAnswer(const QByteArray& challenge, int32_t type);
// Reads the settings file again on the next handshake (tests that write their own).
void FWKextForgetSettings();
} // namespace detail
