#include "FWKextClient.h"

#include "FWError.h"
#include "FWKCNotificationDispatcher.h"
#include "FWKSettings.h"
#include "FWMD5.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "iokit/user/IOKitLib.h"

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kSeedUnset = 0xFFFFFFFEu;

std::atomic<int32_t> gClientType{-1};
std::atomic<uint32_t> gConnection{0};
mach_port_t gNotificationPort = 0;
uint8_t gChallenge[kFWKChallengeSize] = {};

std::mutex gStateMutex; // the secret and the settings (read from several threads)
uint8_t gSessionSecret[kFWKSessionSecretSize] = {};
uint32_t gSessionSecretLength = 0;
std::atomic<uint32_t> gConnectionNameSeed{kSeedUnset};
bool gSettingsRead = false;
FWKSettings gSettings;

bool handleIsOpen(uint32_t h) { return h != 0 && h != 0xFFFFFFFFu; }

void kextClientLogLine(const QString& text) { NS::Log(QStringLiteral("FWKext: %@"), text); }

QString hexCode(kern_return_t code) { return QStringLiteral("0x%1").arg(uint32_t(code), 0, 16); }

// The settings file counts only when root owns it and no one else may write it (as for the extension).
void readSettingsLocked()
{
    if (gSettingsRead)
        return;
    gSettingsRead = true;
    FWKSettingsSetDefaults(&gSettings);
    const QByteArray path = NS::Paths::resolve(QString::fromLatin1(kFWKSettingsPath)).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0 ||
        st.st_size > off_t(kFWKSettingsMaximumSize)) {
        ::close(fd);
        kextClientLogLine(QStringLiteral("ignoring the settings file %1: not a root-owned file that only root may change")
                    .arg(QString::fromLocal8Bit(path)));
        return;
    }
    std::string text(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    text.resize(done);
    FWKSettingsParse(&gSettings, text.data(), text.size(), [](int line) {
        kextClientLogLine(QStringLiteral("the settings file has an unreadable line %1").arg(line));
    });
}

kern_return_t callMethod(uint32_t selector, const uint64_t* in, uint32_t inCount, const void* inStruct,
                         size_t inStructSize, uint64_t* out, uint32_t* outCount, void* outStruct,
                         size_t* outStructSize)
{
    return IOConnectCallMethod(gConnection.load(), selector, in, inCount, inStruct, inStructSize, out, outCount,
                               outStruct, outStructSize);
}

kern_return_t scalarIn(uint32_t selector, uint64_t value)
{
    return callMethod(selector, &value, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
}

kern_return_t scalarOut(uint32_t selector, uint64_t* value)
{
    uint32_t count = 1;
    return callMethod(selector, nullptr, 0, nullptr, 0, value, &count, nullptr, nullptr);
}

kern_return_t structOut(uint32_t selector, void* out, size_t size, size_t* returned = nullptr)
{
    size_t s = size;
    const kern_return_t r = callMethod(selector, nullptr, 0, nullptr, 0, nullptr, nullptr, out, &s);
    if (returned)
        *returned = s;
    return r;
}

kern_return_t structIn(uint32_t selector, const void* in, size_t size)
{
    return callMethod(selector, nullptr, 0, in, size, nullptr, nullptr, nullptr, nullptr);
}

[[noreturn]] void raise(const QString& name, const QString& reason)
{
    kextClientLogLine(name + reason);
    throw NS::Exception(name, reason);
}

} // namespace

void FWSetClientType(int32_t type) { gClientType.store(type); }
int32_t FWClientType() { return gClientType.load(); }

QByteArray FWSessionSecret()
{
    std::lock_guard lock(gStateMutex);
    return QByteArray(reinterpret_cast<const char*>(gSessionSecret), int(gSessionSecretLength));
}

uint32_t FWConnectionNameSeed() { return gConnectionNameSeed.load(); }
uint32_t FWKextConnection() { return gConnection.load(); }
uint32_t FWKextNotificationPort() { return gNotificationPort; }

bool FWKextCheckLoadedVersion()
{
    QProcess task;
    task.setProgram(NS::Paths::resolve(QString::fromLatin1(FWKextStatToolPath)));
    task.setArguments({QStringLiteral("-l"), QStringLiteral("-b"), QString::fromLatin1(FWKextBundleIdentifier)});
    task.setStandardErrorFile(QProcess::nullDevice());
    task.setStandardInputFile(QProcess::nullDevice());
    task.start(QIODevice::ReadOnly);
    if (!task.waitForStarted(-1)) {
        kextClientLogLine(QStringLiteral("cannot run %1: %2").arg(task.program(), task.errorString()));
        return true;
    }
    task.closeWriteChannel();
    task.waitForFinished(-1);
    const QString text = QString::fromUtf8(task.readAllStandardOutput());
    const QRegularExpression expression(
        QStringLiteral("%1.\\((\\d*)").arg(QRegularExpression::escape(QString::fromLatin1(FWKextBundleIdentifier))),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = expression.match(text);
    if (match.hasMatch() && match.captured(1) != QString::number(kFWKBuildNumber)) {
        kextClientLogLine(QStringLiteral("the loaded kernel extension is build %1, not %2")
                    .arg(match.captured(1))
                    .arg(kFWKBuildNumber));
        return false;
    }
    return true;
}

NS::Ref<FWError> FWKextOpen(int32_t type)
{
    if (FWKextIsOpen())
        raise(FWKextOpenException, QStringLiteral(": the connection is already open"));
    if (type != kFWKClientTypeDaemon && type != kFWKClientTypeConfiguration && type != kFWKClientTypeAgent &&
        type != kFWKClientTypeMonitor)
        raise(FWKextOpenException, QStringLiteral(": %1").arg(type));
    FWSetClientType(type);

    NS::Ref<FWError> error;
    bool failed = false;
    mach_port_t master = MACH_PORT_NULL;
    io_service_t service = IO_OBJECT_NULL;
    kern_return_t r = IOMasterPort(MACH_PORT_NULL, &master);
    if (r != KERN_SUCCESS) {
        kextClientLogLine(QStringLiteral("no master port (%1)").arg(hexCode(r)));
        failed = true;
    } else {
        service = IOServiceGetMatchingService(master, IOServiceNameMatching(FWKextServiceName));
        if (service == IO_OBJECT_NULL) {
            kextClientLogLine(QStringLiteral("the service %1 was not found").arg(QString::fromLatin1(FWKextServiceName)));
            failed = true;
        }
    }
    if (!failed) {
        io_connect_t connect = IO_OBJECT_NULL;
        r = IOServiceOpen(service, mach_task_self(), uint32_t(type), &connect);
        if (r == kIOReturnNotPermitted) {
            kextClientLogLine(QStringLiteral("the kernel extension refused this process (%1)").arg(hexCode(r)));
            error = FWError::errorWithCode(7, {QVariant(qint64(uint32_t(r)))});
            failed = true;
        } else if (r != KERN_SUCCESS) {
            kextClientLogLine(QStringLiteral("cannot open the kernel extension's client (%1)").arg(hexCode(r)));
            error = FWError::errorWithCode(8);
            failed = true;
        } else if (connect == IO_OBJECT_NULL) {
            kextClientLogLine(QStringLiteral("the kernel extension's client opened without a connection"));
            error = FWError::errorWithCode(8);
            failed = true;
        } else {
            gConnection.store(connect);
            if (type == kFWKClientTypeDaemon) {
                mach_port_t port = MACH_PORT_NULL;
                r = IOCreateReceivePort(0, &port);
                if (r == KERN_SUCCESS)
                    r = IOConnectSetNotificationPort(connect, 0, port, 0);
                if (port != MACH_PORT_NULL)
                    gNotificationPort = port;
                if (r != KERN_SUCCESS) {
                    kextClientLogLine(QStringLiteral("cannot register the notification port (%1)").arg(hexCode(r)));
                    failed = true;
                }
            }
        }
    }
    if (service != IO_OBJECT_NULL)
        IOObjectRelease(service);
    if (failed) {
        FWKextClose();
        kextClientLogLine(QStringLiteral("cannot open the kernel extension"));
        if (!error)
            error = FWError::errorWithCode(7);
    }
    // Fetched also after a failure, when it fails harmlessly on the closed handle.
    std::memset(gChallenge, 0, sizeof gChallenge);
    structOut(kFWKMethodGetChallenge, gChallenge, sizeof gChallenge);
    NS::Ref<FWKCNotificationDispatcher> dispatcher = FWSharedKCNotificationDispatcher();
    if (gNotificationPort != MACH_PORT_NULL && dispatcher->notificationPort() != gNotificationPort)
        dispatcher->attachNotificationPort(gNotificationPort); // a dispatcher made before this connection
    dispatcher->activateDidBecomeInvalidNotification();
    return error;
}

bool FWKextIsOpen() { return handleIsOpen(gConnection.load()); }

void FWKextClose()
{
    if (NS::Ref<FWKCNotificationDispatcher> d = FWExistingKCNotificationDispatcher())
        d->deactivate();
    callMethod(kFWKMethodClose, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    if (gNotificationPort != MACH_PORT_NULL) {
        mach_port_destroy(mach_task_self(), gNotificationPort);
        gNotificationPort = MACH_PORT_NULL;
    }
    const uint32_t h = gConnection.exchange(0);
    if (h != 0)
        IOServiceClose(h);
}

bool FWKextPing()
{
    return callMethod(kFWKMethodPing, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr) == KERN_SUCCESS;
}

bool FWKextCheckVersion()
{
    char text[kFWKBuildVersionSize + 1] = {};
    size_t size = kFWKBuildVersionSize;
    if (structOut(kFWKMethodCopyBuildVersion, text, kFWKBuildVersionSize, &size) != KERN_SUCCESS)
        return false;
    text[std::min<size_t>(size, kFWKBuildVersionSize)] = '\0';
    if (std::strcmp(text, kFWKBuildVersion) != 0) {
        NS::Log(QStringLiteral("ERROR: Bundle version (%s) doesn't match kext bundle version:(%s)"), kFWKBuildVersion,
                QString::fromLatin1(text).toUtf8().constData());
        return false;
    }
    return true;
}

QByteArray detail::FWKextChallengeAnswer(const QByteArray& challenge, int32_t type)
{
    uint8_t constant[16];
    {
        std::lock_guard lock(gStateMutex);
        readSettingsLocked();
        std::memcpy(constant, FWKSettingsChallengeConstant(&gSettings, uint32_t(type)), sizeof constant);
    }
    FWMD5Context context;
    FWMD5Init(&context);
    FWMD5Update(&context, challenge.constData(), size_t(challenge.size()));
    FWMD5Update(&context, constant, sizeof constant);
    uint8_t digest[16];
    FWMD5Final(digest, &context);
    return QByteArray(reinterpret_cast<const char*>(digest), 16);
}

void detail::FWKextForgetSettings()
{
    std::lock_guard lock(gStateMutex);
    gSettingsRead = false;
}

void FWKextAuthenticate()
{
    const QByteArray answer = detail::FWKextChallengeAnswer(
        QByteArray(reinterpret_cast<const char*>(gChallenge), sizeof gChallenge), gClientType.load());
    structIn(kFWKMethodAuthenticate, answer.constData(), size_t(answer.size()));
}

kern_return_t FWKextFetchConnectionNameSeed()
{
    uint64_t seed = kSeedUnset;
    const kern_return_t r = scalarOut(kFWKMethodFetchConnectionNameSeed, &seed);
    gConnectionNameSeed.store(r == KERN_SUCCESS ? uint32_t(seed) : kSeedUnset);
    return r;
}

kern_return_t FWKextFetchSessionSecret()
{
    uint8_t secret[kFWKSessionSecretSize];
    size_t size = sizeof secret;
    const kern_return_t r = structOut(kFWKMethodFetchSessionSecret, secret, sizeof secret, &size);
    if (r == KERN_SUCCESS) {
        std::lock_guard lock(gStateMutex);
        gSessionSecretLength = uint32_t(std::min<size_t>(size, sizeof secret));
        std::memcpy(gSessionSecret, secret, gSessionSecretLength);
    }
    return r;
}

uint32_t FWKextCreateSessionSecret()
{
    uint8_t secret[kFWKSessionSecretSize];
    size_t size = sizeof secret;
    const kern_return_t r = structOut(kFWKMethodCreateSessionSecret, secret, sizeof secret, &size);
    std::lock_guard lock(gStateMutex);
    if (r != KERN_SUCCESS) {
        gSessionSecretLength = 0;
        std::memset(gSessionSecret, 0, sizeof gSessionSecret);
        return 0;
    }
    gSessionSecretLength = uint32_t(std::min<size_t>(size, sizeof secret));
    std::memcpy(gSessionSecret, secret, gSessionSecretLength);
    return gSessionSecretLength;
}

bool FWKextWaitForNotification(uint32_t* value)
{
    uint64_t v = 0;
    if (scalarOut(kFWKMethodWaitForNotification, &v) != KERN_SUCCESS)
        return false;
    if (value)
        *value = uint32_t(v);
    return true;
}

bool FWKextWaitForNotificationIgnoringValue() { return FWKextWaitForNotification(nullptr); }

bool FWKextCopyNextPendingRequest(EPi13* request)
{
    if (!request)
        return false;
    request->valid = 0;
    if (structOut(kFWKMethodCopyNextPendingRequest, request, sizeof(EPi13)) != KERN_SUCCESS)
        return false;
    return request->valid != 0;
}

kern_return_t FWKextAnswerPendingRequest(uint64_t requestIdentifier, uint32_t verdict)
{
    FWKPendingRequestAnswer answer{requestIdentifier, verdict};
    return structIn(kFWKMethodAnswerPendingRequest, &answer, sizeof answer);
}

void FWKextUploadRuleTables(const QByteArray& globalTable, const QByteArray& executableTable)
{
    FWKRuleTableUpload upload{};
    upload.globalAddress = uint64_t(reinterpret_cast<uintptr_t>(globalTable.constData()));
    upload.globalLength = uint32_t(globalTable.size());
    upload.executableAddress = uint64_t(reinterpret_cast<uintptr_t>(executableTable.constData()));
    upload.executableLength = uint32_t(executableTable.size());
    const kern_return_t r = structIn(kFWKMethodUploadRuleTables, &upload, sizeof upload);
    if (r != KERN_SUCCESS)
        raise(FWKextUploadRuleTablesException, QStringLiteral(": %1").arg(r));
}

void FWKextReplaceRuleTables(const std::optional<QByteArray>& globalTable, const QByteArray& keys,
                             const QByteArray& executableTable)
{
    FWKRuleTableReplacement replacement{};
    replacement.keysAddress = uint64_t(reinterpret_cast<uintptr_t>(keys.constData()));
    replacement.keysLength = uint32_t(keys.size());
    replacement.executableAddress = uint64_t(reinterpret_cast<uintptr_t>(executableTable.constData()));
    replacement.executableLength = uint32_t(executableTable.size());
    if (globalTable) {
        replacement.flags = kFWKReplaceGlobalTables;
        replacement.globalAddress = uint64_t(reinterpret_cast<uintptr_t>(globalTable->constData()));
        replacement.globalLength = uint32_t(globalTable->size());
    }
    const kern_return_t r = structIn(kFWKMethodReplaceExecutableRuleTables, &replacement, sizeof replacement);
    if (r != KERN_SUCCESS)
        raise(FWKextUploadRuleTablesException, QStringLiteral(": %1").arg(r));
}

bool FWKextIsFilterActive()
{
    uint64_t v = 0;
    return scalarOut(kFWKMethodIsFilterActive, &v) == KERN_SUCCESS && v != 0;
}

void FWKextSetFilterActive(bool active)
{
    const kern_return_t r = scalarIn(kFWKMethodSetFilterActive, active ? 1 : 0);
    if (r != KERN_SUCCESS)
        raise(FWKextSetFilterActiveException, QStringLiteral(": %1").arg(r));
}

void FWKextProcessDidExit(int32_t pid)
{
    const kern_return_t r = scalarIn(kFWKMethodProcessDidExit, uint64_t(uint32_t(pid)));
    if (r != KERN_SUCCESS)
        raise(FWKextProcessDidExitException, QStringLiteral(" :%1 :%2").arg(pid).arg(r));
}

bool FWKextProcessExists(int32_t pid)
{
    if (pid == 0 || !FWKextIsOpen())
        return true;
    return scalarIn(kFWKMethodProcessExists, uint64_t(uint32_t(pid))) == KERN_SUCCESS;
}

bool FWKextCopySocketList(QByteArray& buffer)
{
    FWKSocketListRequest request{};
    request.address = uint64_t(reinterpret_cast<uintptr_t>(buffer.data()));
    request.size = uint32_t(buffer.size());
    const kern_return_t r = structIn(kFWKMethodCopySocketList, &request, sizeof request);
    if (r == KERN_SUCCESS)
        return true;
    // An empty list: a zeroed group header, within the buffer.
    std::memset(buffer.data(), 0, size_t(std::min<qsizetype>(buffer.size(), sizeof(FWKSocketConnectionGroup))));
    if (r != kFWKSocketListNothingToReport)
        kextClientLogLine(QStringLiteral("cannot copy the socket list (%1)").arg(r));
    return false;
}

bool FWKextGetProcessInfo(int32_t pid, char* pathBuffer, uint32_t pathBufferSize, FWKTaskInfo* info)
{
    FWKProcessInfoRequest request{};
    request.pathAddress = pathBuffer ? uint64_t(reinterpret_cast<uintptr_t>(pathBuffer)) : 0;
    request.pathSize = pathBuffer ? pathBufferSize : 0;
    request.pid = pid;
    FWKTaskInfo reply{};
    size_t size = sizeof reply;
    const kern_return_t r =
        callMethod(kFWKMethodGetProcessInfo, nullptr, 0, &request, sizeof request, nullptr, nullptr, &reply, &size);
    if (r != KERN_SUCCESS)
        return false;
    if (info)
        *info = reply;
    return true;
}

kern_return_t FWKextWaitForUnattributedProcesses(FWKUnattributedProcesses* processes)
{
    if (!processes)
        return kIOReturnBadArgument;
    processes->count = 0;
    return structOut(kFWKMethodWaitForUnattributedProcesses, processes, sizeof(FWKUnattributedProcesses));
}

bool FWKextSetResponsibleProcesses(const FWKResponsibleProcesses& processes)
{
    return structIn(kFWKMethodSetResponsibleProcesses, &processes, sizeof processes) == KERN_SUCCESS;
}

void FWKextSetMonitorInterest(uint32_t mask)
{
    const kern_return_t r = scalarIn(kFWKMethodSetMonitorInterest, mask);
    if (r != KERN_SUCCESS)
        raise(FWKextSetMonitorInterestException, QStringLiteral(": %1").arg(r));
}

void FWKextSetMaximumNotificationInterval(uint32_t milliseconds)
{
    FWSharedKCNotificationDispatcher()->setMaximumNotificationInterval(milliseconds * 1000u);
}

bool FWKextStartNotificationThread() { return FWSharedKCNotificationDispatcher()->startNotificationThread(); }
