#include "FWCDiagnosticsReport.h"

#include "FWInstalledPaths.h"
#include "FWMiscFoundationFunctions.h"
#include "FWProfile.h"
#include "FWDaemonProxy.h"
#include "QVLocalizedString.h"
#include "QVShell.h"

#include "foundation/DurableFile.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/Set.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDiagnosticsReportTable = QStringLiteral("DiagnosticsReport");
const QString kProduct = QStringLiteral("Ferrowall");
const QString kFolderName = QStringLiteral("Ferrowall Diagnostics");
const QString kKextPath = QStringLiteral("/Library/Extensions/Ferrowall.kext");
const QString kExcludeListSuffix = QStringLiteral("/Extensions/AppleKextExcludeList.kext/Contents/Info.plist");

QString diagnosticsReportText(const QString& key) { return QVLocalizedStringFromTable(key, kDiagnosticsReportTable); }

QString exceptionReason(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const NS::Exception& e) {
        return e.reason();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

QString dateText(const NS::Date& date) { return date.description(); }

QString actionText(quint8 action)
{
    static const char* const names[] = {"none", "allow", "deny", "ask"};
    return action < 4 ? QString::fromLatin1(names[action]) : QStringLiteral("ACTION NOT SET");
}

QString lifetimeText(quint8 lifetime)
{
    static const char* const names[] = {"permanent", "until Quit", "expiry Date", "until Login", "until Logout",
                                        "until Restart"};
    return lifetime < 6 ? QString::fromLatin1(names[lifetime]) : NS::format(QStringLiteral("invalid (%d)"), int(lifetime));
}

QString originText(quint8 origin)
{
    static const char* const names[] = {"unknown",       "FW2Import",        "Factory",
                                        "Alert",         "FWC",              "FWM",
                                        "AutomaticAlert", "AutomaticFullScreenApp", "AutomaticLogin",
                                        "AutomaticSilentMode", "AutomaticIncoming", "ExpiredTemporary",
                                        "InsightDesk",   "FWD",              "PermissiveMode",
                                        "OSUpdate"};
    return origin < 16 ? QString::fromLatin1(names[origin]) : NS::format(QStringLiteral("invalid (%d)"), int(origin));
}

QString destinationText(const FWRemoteEndpointRef& endpoint)
{
    if (!endpoint)
        return QString();
    auto names = [&] {
        QStringList list = endpoint->dnsNames().value_or(FWRemoteEndpoint::NameSet()).values();
        list.sort(); // a set has no order of its own; sorted, the report is the same on every run
        return FWCDiagnosticsNameList(list);
    };
    switch (endpoint->type()) {
    case FWRemoteEndpointTypeAny: return QStringLiteral("any");
    case FWRemoteEndpointTypeIPRange: {
        const auto set = endpoint->ipAddressSet();
        return set ? set->displayString() : QString();
    }
    case FWRemoteEndpointTypeHostname: return names();
    case FWRemoteEndpointTypeDomain: return QStringLiteral("domain ") + names();
    case FWRemoteEndpointTypeLocalNetwork: return QStringLiteral("localnet");
    case FWRemoteEndpointTypeMulticast: return QStringLiteral("multicast");
    case FWRemoteEndpointTypeBroadcast: return QStringLiteral("broadcast");
    case FWRemoteEndpointTypeBonjour: return QStringLiteral("bonjour");
    case FWRemoteEndpointTypeDNSServers: return QStringLiteral("DNSServers");
    default: return QString();
    }
}

// Splits at line ends as paragraphs are split: "\r\n", "\n", "\r", NEL, and the Unicode separators.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\n' || c == u'\r' || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029)) {
            lines.append(text.mid(start, i - start));
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

// A file name from a listing: one path component, nothing that could reach outside its folder.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(QChar(0));
}

// Writes the data in place of whatever is at the path (a link left there is replaced, not followed).
void writeFile(const QString& path, const QByteArray& data)
{
    QFile::remove(path);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.write(data);
}

void copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    QFile::copy(from, to);
}

// The report folder into a zip that holds the folder by its name as the top level. The archive is written
// to a temporary file beside its place, synchronised, and put in place only when complete, and only where
// nothing stands meanwhile: it never replaces a file of the user's.
bool writeArchive(const QString& folder, const QString& archivePath, QString* reason)
{
    NS::DurableFile::Options options;
    options.existing = NS::DurableFile::Existing::Keep;
    NS::DurableFile output(archivePath, options);
    if (!output.open()) {
        *reason = output.errorString();
        return false;
    }
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    bool ok = archive_write_open_fd(zip, output.handle()) == ARCHIVE_OK;
    const QString top = QFileInfo(folder).fileName();
    auto addEntry = [&](const QString& name, const QFileInfo& info, const QByteArray* data) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, name.toUtf8().constData());
        archive_entry_set_mtime(entry, info.lastModified().toSecsSinceEpoch(), 0);
        if (data) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, data->size());
        } else {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        }
        bool written = archive_write_header(zip, entry) == ARCHIVE_OK;
        if (written && data && !data->isEmpty())
            written = archive_write_data(zip, data->constData(), size_t(data->size())) == data->size();
        archive_entry_free(entry);
        return written;
    };
    if (ok)
        ok = addEntry(top + QLatin1Char('/'), QFileInfo(folder), nullptr);
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QString& name : names) {
        if (!ok)
            break;
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        ok = addEntry(top + QLatin1Char('/') + name, QFileInfo(file), &data);
    }
    if (!ok)
        *reason = QString::fromUtf8(archive_error_string(zip) ? archive_error_string(zip) : "write failed");
    if (archive_write_close(zip) != ARCHIVE_OK && ok) {
        ok = false;
        *reason = QString::fromUtf8(archive_error_string(zip) ? archive_error_string(zip) : "close failed");
    }
    archive_write_free(zip);
    if (!ok) {
        output.cancel();
        return false;
    }
    if (!output.commit()) {
        *reason = output.errorString();
        return false;
    }
    return true;
}

// --- The privileged shell ------------------------------------------------------------------------------------

class ShellPrivilegedReader : public FWCDiagnosticsPrivilegedReader {
public:
    bool open()
    {
        m_shell.setIsRootShell(true);
        return m_shell.isRootShell();
    }
    std::optional<QByteArray> readFile(const QString& path) override
    {
        return run(QString::fromLatin1(FWCDiagnosticsCatCommand), path);
    }
    std::optional<QStringList> listFolder(const QString& path) override
    {
        const auto output = run(QString::fromLatin1(FWCDiagnosticsListCommand), path);
        if (!output)
            return std::nullopt;
        QStringList names;
        for (const QByteArray& line : output->split('\n')) {
            if (!line.isEmpty())
                names.append(QString::fromUtf8(line));
        }
        return names;
    }

private:
    std::optional<QByteArray> run(const QString& command, const QString& path)
    {
        m_shell.setVariable(QString::fromLatin1(FWCDiagnosticsPathVariable), path);
        const int status = m_shell.executeCommand(command);
        m_shell.setVariable(QString::fromLatin1(FWCDiagnosticsPathVariable), std::nullopt);
        if (status != 0)
            return std::nullopt;
        return m_shell.lastCommandOutput();
    }

    QVShell m_shell;
};

// --- System values on Linux ----------------------------------------------------------------------------------

QString firstLineOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readLine()).trimmed();
}

QString systemValueOnLinux(const QString& name)
{
    if (name == QLatin1String("kern.version"))
        return firstLineOf(QStringLiteral("/proc/sys/kernel/version")) + QLatin1Char(' ') + QSysInfo::kernelVersion();
    if (name == QLatin1String("systemVersion"))
        return QSysInfo::productVersion();
    if (name == QLatin1String("hw.model"))
        return firstLineOf(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (name == QLatin1String("machdep.cpu.brand_string")) {
        QFile file(QStringLiteral("/proc/cpuinfo"));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.startsWith("model name")) {
                    const qsizetype colon = line.indexOf(':');
                    return QString::fromUtf8(line.mid(colon + 1)).trimmed();
                }
            }
        }
    }
    return QString();
}

int runKextstatTool(const QString& outputPath)
{
    QString tool = NS::Paths::resolve(QStringLiteral("/Library/Ferrowall/kextstat"));
    if (!QFileInfo(tool).isExecutable())
        tool = QCoreApplication::applicationDirPath() + QStringLiteral("/kextstat");
    if (!QFileInfo(tool).isExecutable())
        return -1;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(outputPath);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(tool, {});
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QString bundleVersionOnDisk(const QString& bundlePath)
{
    const QVariantMap info =
        NS::PropertyList::readFile(NS::Paths::resolve(bundlePath) + QStringLiteral("/Contents/Info.plist")).toMap();
    const QVariant version = info.value(QStringLiteral("CFBundleVersion"));
    return version.isValid() ? version.toString() : QString();
}

} // namespace

// --- Texts ----------------------------------------------------------------------------------------------------

QString FWCDiagnosticsNameList(const QStringList& names)
{
    QString list;
    for (const QString& name : names)
        list += name + QLatin1Char(' ');
    return list;
}

QString FWCDiagnosticsPortText(NS::Range range)
{
    if (range.location == 0 && range.length == FWRule::AllPortsLength)
        return QStringLiteral("any");
    if (range.length == 1)
        return QString::number(range.location);
    if (range.length >= 2)
        return QStringLiteral("%1 - %2").arg(range.location).arg(range.location + range.length - 1);
    return QStringLiteral("{%1, %2}").arg(range.location).arg(range.length);
}

QString FWCDiagnosticsRuleRecord(const FWRule& rule, const QString& profileDescription)
{
    QStringList parts;
    parts << NS::format(QStringLiteral("\nuserID:\t\t%d"), int(rule.userID().value_or(0)));
    parts << QStringLiteral("\naction:\t\t") + actionText(rule.action());
    if (rule.direction() == FWRuleDirectionOutgoing)
        parts << QString();
    else if (rule.direction() == FWRuleDirectionIncoming)
        parts << QStringLiteral("\ndirection:\tincoming");
    else
        parts << QStringLiteral("\nDIRECTION NOT SET");
    parts << NS::format(QStringLiteral("\nprotocol:\t%d"), int(rule.protocol()));
    parts << QStringLiteral("\nprocess:\t") + (rule.processPath().isEmpty() ? QStringLiteral("any") : rule.processPath());
    parts << (rule.viaProcessPath().isEmpty() ? QString() : QStringLiteral("\nviaProcess:\t") + rule.viaProcessPath());
    parts << QStringLiteral("\nport:\t\t") + FWCDiagnosticsPortText(rule.portRange());
    parts << QStringLiteral("\ndestination:\t") + destinationText(rule.remoteEndpoint());
    parts << (rule.isHidden() ? QStringLiteral("\nhidden:\t\tYES") : QString());
    parts << (rule.isDisabled() ? QStringLiteral("\ndisabled:\tYES") : QString());
    parts << (rule.isProtected() ? QStringLiteral("\nprotected:\tYES") : QString());
    parts << QStringLiteral("\ncreated:\t") + dateText(rule.creationDate());
    parts << (rule.modificationDate() == rule.creationDate() ? QString()
                                                             : QStringLiteral("\nmodified:\t") + dateText(rule.modificationDate()));
    parts << (rule.expiryDate() ? QStringLiteral("\nexpiring:\t") + dateText(*rule.expiryDate()) : QString());
    parts << QStringLiteral("\nlifetime:\t") + lifetimeText(rule.lifetime());
    parts << QStringLiteral("\norigin:\t\t") + originText(rule.origin());
    parts << (rule.factoryID() ? NS::format(QStringLiteral("\nfactoryID:\t%d"), int(rule.factoryID())) : QString());
    parts << (profileDescription.isNull() ? QString() : QStringLiteral("\nprofile:\t") + profileDescription);
    return parts.join(QLatin1Char(' '));
}

QString FWCDiagnosticsLogExcerpt(const QByteArray& latin1Log)
{
    const QStringList lines = splitLines(QString::fromLatin1(latin1Log));
    const qsizetype count = lines.size();
    QStringList written;
    qsizetype last = 0; // the last line written
    for (qsizetype i = 0; i < count; ++i) {
        if (!lines[i].contains(kProduct))
            continue;
        qsizetype first = std::max<qsizetype>(0, i - 5);
        if (first < last)
            first = last + 1; // continues the previous window
        else
            written.append(QStringLiteral("========"));
        qsizetype end = i + 5;
        for (qsizetype line = first; line < count; ++line) {
            written.append(QStringLiteral("[_%1_]: %2").arg(line).arg(lines[line]));
            if (lines[line].contains(kProduct))
                ++end;
            if (line >= end)
                break;
        }
        last = end;
        i = end; // the scan goes on after the window
    }
    return written.join(QLatin1Char('\n'));
}

QString FWCDiagnosticsCrashReportKind(const QString& name)
{
    static const QString stops = QStringLiteral(".0123456789_");
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (stops.contains(name[i]))
            return name.left(i);
    }
    return QStringLiteral("unknown");
}

QStringList FWCDiagnosticsCrashReportsToCopy(const QStringList& names)
{
    QStringList sorted = names;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    QHash<QString, int> taken;
    QStringList chosen;
    for (auto it = sorted.crbegin(); it != sorted.crend(); ++it) {
        if (!it->startsWith(kProduct) && !it->endsWith(QLatin1String(".panic")))
            continue;
        int& n = taken[FWCDiagnosticsCrashReportKind(*it)];
        if (n >= 10)
            continue;
        ++n;
        chosen.append(*it);
    }
    return chosen;
}

void FWCAppendBundleVersion(QString& text, const QString& path, const QString& version)
{
    const QString name = path.endsWith(QLatin1String("Ferrowall.kext")) ? path : QFileInfo(path).fileName();
    const qsizetype padding = std::max<qsizetype>(0, 44 - name.size());
    text += QString(padding, u' ') + name + QStringLiteral(": ") +
            (version.isEmpty() ? QStringLiteral("not installed") : version) + QLatin1Char('\n');
}

QString FWCDiagnosticsUptime(const QDateTime& boot, const QDateTime& now)
{
    const QDateTime start = boot.toTimeZone(now.timeZone());
    int months = 0;
    int days = 0;
    qint64 seconds = 0;
    if (start.isValid() && start < now) {
        while (start.addMonths(months + 1) <= now)
            ++months;
        const QDateTime afterMonths = start.addMonths(months);
        while (afterMonths.addDays(days + 1) <= now)
            ++days;
        seconds = afterMonths.addDays(days).secsTo(now);
    }
    return QStringLiteral("%1months %2days %3hours %4minutes")
        .arg(months)
        .arg(days)
        .arg(seconds / 3600)
        .arg(seconds % 3600 / 60);
}

// --- Gathering --------------------------------------------------------------------------------------------------

std::unique_ptr<FWCDiagnosticsPrivilegedReader> FWCMakeShellPrivilegedReader()
{
    auto reader = std::make_unique<ShellPrivilegedReader>();
    if (!reader->open())
        return nullptr;
    return reader;
}

QString FWCDiagnosticsReportFolder()
{
    return NS::Paths::expandTilde(QStringLiteral("~/Desktop")) + QLatin1Char('/') + kFolderName;
}

QString FWCDiagnosticsArchivePath(const QString& folder) { return folder + QStringLiteral(".zip"); }

QString FWCDiagnosticsFreeReportFolder()
{
    const QString first = FWCDiagnosticsReportFolder();
    auto taken = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
    };
    for (int number = 1; number < 10000; ++number) {
        const QString folder = number == 1 ? first : first + QLatin1Char(' ') + QString::number(number);
        if (!taken(folder) && !taken(FWCDiagnosticsArchivePath(folder)))
            return folder;
    }
    return {};
}

namespace {

struct ReportMaker {
    FWCDiagnosticsSources& s;
    FWCDiagnosticsPrivilegedReader& reader;
    QString folder;

    QString destination(const QString& name) const { return folder + QLatin1Char('/') + name; }

    void rulesAndProfiles()
    {
        QString out = NS::format(QStringLiteral("Current UserID: %d\n"), int(getuid()));
        const NS::Ref<FWDaemonProtocol> daemon = s.daemon ? s.daemon() : nullptr;
        std::exception_ptr other;
        try {
            const NS::Ref<FWProfile> active = daemon ? daemon->activeProfile() : nullptr;
            out += QStringLiteral("Active Profile: ") + (active ? active->description() : QStringLiteral("none")) +
                   QLatin1Char('\n');
        } catch (...) {
            other = std::current_exception();
        }
        if (daemon && !other) {
            try {
                for (const QVariant& value : daemon->modelObjectsOfClassNamed(QStringLiteral("FWProfile"), 4)) {
                    if (auto profile = NS::unwrap<FWProfile>(value))
                        out += QLatin1Char('\n') + profile->description() + QLatin1Char('\n');
                }
            } catch (...) {
                out += QStringLiteral("\nException while trying to access profile data: ") +
                       exceptionReason(std::current_exception()) + QLatin1Char('\n');
            }
            try {
                for (const QVariant& value : daemon->modelObjectsOfClassNamed(QStringLiteral("FWRule"), 6)) {
                    const auto rule = NS::unwrap<FWRule>(value);
                    if (!rule || rule->suggestionType() != 0)
                        continue;
                    QString profile;
                    if (const auto id = rule->profileModelObjectID()) {
                        const QVariantList found =
                            daemon->modelObjectsForIdentifiers(NS::Set::setWithArray({NS::wrap(id)}));
                        const auto object = found.isEmpty() ? nullptr : NS::unwrap<NS::Object>(found.last());
                        profile = object ? object->description() : QStringLiteral("");
                    }
                    out += FWCDiagnosticsRuleRecord(*rule, profile) + QStringLiteral("\n\n");
                }
            } catch (...) {
                out += QStringLiteral("\nException while trying to access rules data: ") +
                       exceptionReason(std::current_exception()) + QLatin1Char('\n');
            }
        }
        writeFile(destination(QStringLiteral("FWRulesProfiles.txt")), out.toUtf8());
        if (other)
            std::rethrow_exception(other);
    }

    // The files collected: fixed system paths (read as administrator) and the user's own (copied as the user).
    // Settings files of the programs hold keys and are left out on purpose.
    QStringList collectedPaths() const
    {
        QStringList paths{
            QStringLiteral("/Library/Logs/FerrowallDaemon.log"),
            QStringLiteral("/var/log/kernel.log"),
            QStringLiteral("/etc/hosts"),
            QStringLiteral("/Library/Extensions/AppleKextExcludeList.kext/Contents/Info.plist"),
            QStringLiteral("/System/Library/Extensions/AppleKextExcludeList.kext/Contents/Info.plist"),
            QStringLiteral("/var/log/kern.log"),
            QStringLiteral("/etc/os-release"),
            QStringLiteral("~/.local/share/xorg/Xorg.0.log"),
            QStringLiteral("~/.xsession-errors"),
        };
        const QString logs = QStringLiteral("~/Library/Logs");
        const QFileInfo logsInfo(NS::Paths::expandTilde(logs));
        if (logsInfo.exists() && logsInfo.isDir()) {
            static const QRegularExpression pattern(QStringLiteral("^(?:^Ferrowall.*(?:[.]log))$"));
            for (const QString& name : QDir(logsInfo.filePath()).entryList(QDir::Files)) {
                if (pattern.match(name).hasMatch())
                    paths.append(logs + QLatin1Char('/') + name);
            }
        }
        paths.removeDuplicates();
        return paths;
    }

    void collectFiles()
    {
        for (const QString& path : collectedPaths()) {
            const bool inHome = path.startsWith(u'~');
            const QString expanded = inHome ? NS::Paths::expandTilde(path) : NS::Paths::resolve(path);
            if (!QFileInfo::exists(expanded))
                continue;
            QString name = QFileInfo(path).fileName();
            if (path.endsWith(kExcludeListSuffix))
                name = QStringLiteral("KextExcludeList.plist");
            if (inHome) {
                copyFile(expanded, destination(name));
            } else if (const auto data = reader.readFile(expanded)) {
                writeFile(destination(name), *data);
            }
        }
    }

    void systemLog()
    {
        const auto log = reader.readFile(NS::Paths::resolve(QStringLiteral("/var/log/system.log")));
        if (!log || log->isEmpty())
            return;
        writeFile(destination(QStringLiteral("FWsystem.log")), FWCDiagnosticsLogExcerpt(*log).toUtf8());
    }

    void crashReports()
    {
        const QStringList folders{NS::Paths::expandTilde(QStringLiteral("~/Library/Logs/DiagnosticReports")),
                                  NS::Paths::resolve(QStringLiteral("/Library/Logs/DiagnosticReports"))};
        for (const QString& folder : folders) {
            const auto names = reader.listFolder(folder);
            if (!names)
                continue;
            QStringList plain;
            for (const QString& name : *names) {
                if (isPlainFileName(name))
                    plain.append(name);
            }
            for (const QString& name : FWCDiagnosticsCrashReportsToCopy(plain))
                copyFile(folder + QLatin1Char('/') + name, destination(name));
        }
    }

    void systemInformation(QString info)
    {
        try {
            const QDateTime now = s.now();
            info += QStringLiteral("\n           now: ") + dateText(NS::Date::fromQDateTime(now));
            info += QStringLiteral("\n        uptime: ") +
                    FWCDiagnosticsUptime(QDateTime::fromMSecsSinceEpoch(qint64(s.bootTime() * 1000.0), QTimeZone::utc()), now);
            info += QStringLiteral("\n kernelVersion: ") + s.systemValue(QStringLiteral("kern.version"));
            info += QStringLiteral("\n systemVersion: ") + s.systemValue(QStringLiteral("systemVersion"));
            info += QStringLiteral("\n         model: ") + s.systemValue(QStringLiteral("hw.model"));
            info += QStringLiteral("\nCPUBrandString: ") + s.systemValue(QStringLiteral("machdep.cpu.brand_string"));
            info += NS::format(QStringLiteral("\nkCompatibility: %d"), FWOSCompatibility());
            info += NS::format(QStringLiteral("\n     vOutdated: %d"), 0);
            info += QStringLiteral("\n\nFWBundleInfo: ") + s.bundleInfo();
        } catch (...) {
            info += QStringLiteral("\nException while gathering sysctl info: ") +
                    exceptionReason(std::current_exception()) + QLatin1Char('\n');
        }
        writeFile(destination(QStringLiteral("systeminfo.txt")), info.toUtf8());
    }

    QString kextstat()
    {
        const QString output = destination(QStringLiteral("kextstat.txt"));
        writeFile(output, QByteArray());
        try {
            const int status = s.runKextstat(output);
            if (status != 0)
                return NS::format(QStringLiteral("'\nkextstat return status %d\n"), status);
        } catch (...) {
            return QStringLiteral("\nException while executing kextstat: ") + exceptionReason(std::current_exception()) +
                   QLatin1Char('\n');
        }
        return QString();
    }

    void bundleVersions()
    {
        QString out = QStringLiteral("Installed Bundles:\n\n");
        const QStringList bundles{kKextPath,
                                  FWInstalledDaemonPath(),
                                  FWInstalledAgentPath(),
                                  FWInstalledConfigurationPath(),
                                  FWInstalledNetworkMonitorPath(),
                                  FWInstalledSoftwareUpdatePath()};
        for (const QString& bundle : bundles)
            FWCAppendBundleVersion(out, bundle, s.bundleVersion(bundle));
        writeFile(destination(QStringLiteral("BundleVersions.txt")), out.toUtf8());
    }

    void gather()
    {
        try {
            rulesAndProfiles();
        } catch (...) {
            // The file holds what was read; the report goes on without the rest of that part.
        }
        try {
            collectFiles();
        } catch (...) {
            writeFile(destination(QStringLiteral("copyFilesException.txt")),
                      (QStringLiteral("\nException while trying to copy files: ") +
                       exceptionReason(std::current_exception()) + QLatin1Char('\n'))
                          .toUtf8());
        }
        try {
            systemLog();
        } catch (...) {
        }
        try {
            crashReports();
        } catch (...) {
        }
        systemInformation(kextstat());
        try {
            bundleVersions();
        } catch (...) {
        }
    }
};

void fillDefaults(FWCDiagnosticsSources& s)
{
    const FWCDiagnosticsSources d = FWCDefaultDiagnosticsSources();
    if (!s.acquireRights) s.acquireRights = d.acquireRights;
    if (!s.openPrivilegedReader) s.openPrivilegedReader = d.openPrivilegedReader;
    if (!s.daemon) s.daemon = d.daemon;
    if (!s.runKextstat) s.runKextstat = d.runKextstat;
    if (!s.systemValue) s.systemValue = d.systemValue;
    if (!s.bootTime) s.bootTime = d.bootTime;
    if (!s.now) s.now = d.now;
    if (!s.bundleInfo) s.bundleInfo = d.bundleInfo;
    if (!s.bundleVersion) s.bundleVersion = d.bundleVersion;
    if (!s.runAlert) s.runAlert = d.runAlert;
    if (!s.showProgress) s.showProgress = d.showProgress;
    if (!s.reveal) s.reveal = d.reveal;
}

} // namespace

FWCDiagnosticsOutcome FWCCreateDiagnosticsReport(FWCDiagnosticsSources s)
{
    fillDefaults(s);
    const QString ok = diagnosticsReportText(QStringLiteral("OK"));
    if (s.runAlert({QStringLiteral("_diagnosticsReportStartAlertMessageText"),
                    QStringLiteral("_diagnosticsReportStartAlertInformativeText"),
                    {},
                    {diagnosticsReportText(QStringLiteral("Create Report")), diagnosticsReportText(QStringLiteral("Cancel"))}}) != 0)
        return FWCDiagnosticsOutcome::Cancelled;

    // Without the administrator's rights nothing is gathered and nothing is written.
    FWAuthorizationRef authorization = s.acquireRights(diagnosticsReportText(QStringLiteral("_authorizationPanelMessage")));
    std::unique_ptr<FWCDiagnosticsPrivilegedReader> reader = authorization ? s.openPrivilegedReader() : nullptr;
    if (!reader) {
        s.runAlert({QStringLiteral("_diagnosticsReportNotAuthorizedMessageText"),
                    QStringLiteral("_diagnosticsReportNotAuthorizedInformativeText"),
                    {},
                    {ok}});
        return FWCDiagnosticsOutcome::NotAuthorized;
    }

    // The folder is made new under a free name (a name that is taken, by a folder, a file or a link, and
    // whose archive name is taken, is left alone): it holds only what the report puts there.
    QString folder;
    QDir().mkpath(QFileInfo(FWCDiagnosticsReportFolder()).path());
    for (int attempt = 0; attempt < 8 && folder.isEmpty(); ++attempt) {
        const QString candidate = FWCDiagnosticsFreeReportFolder();
        if (candidate.isEmpty())
            break;
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
            folder = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (folder.isEmpty()) {
        s.runAlert({QStringLiteral("_diagnosticsReportFailedMessageText"),
                    QStringLiteral("_diagnosticsReportFailedInformativeText"),
                    {},
                    {ok}});
        return FWCDiagnosticsOutcome::NoFolder;
    }

    s.showProgress(true);
    ReportMaker maker{s, *reader, folder};
    maker.gather();
    QString reason;
    const QString archivePath = FWCDiagnosticsArchivePath(folder);
    const bool made = writeArchive(folder, archivePath, &reason);
    s.showProgress(false);
    if (made) {
        s.runAlert({QStringLiteral("_diagnosticsReportFinishedAlertMessageText"),
                    QStringLiteral("_diagnosticsReportFinishedAlertInformativeText"),
                    {},
                    {ok}});
        s.reveal(archivePath);
    } else {
        s.runAlert({QStringLiteral("_diagnosticsReportZippingFailedMessageText"),
                    QStringLiteral("_diagnosticsReportZippingFailedInformativeTextFormat %@"),
                    reason,
                    {ok}});
    }
    // The files the report wrote, then its folder (left where something else was put into it).
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(folder + QLatin1Char('/') + name);
    QDir().rmdir(folder);
    return made ? FWCDiagnosticsOutcome::Made : FWCDiagnosticsOutcome::ArchiveFailed;
}

void FWCCreateDiagnosticsReport() { FWCCreateDiagnosticsReport(FWCDiagnosticsSources{}); }

FWCDiagnosticsSources FWCDefaultDiagnosticsSources()
{
    FWCDiagnosticsSources s;
    s.acquireRights = [](const QString& prompt) {
        return FWAcquireAuthorizationRights({}, {QStringLiteral("/bin/cat"), QStringLiteral("/bin/ls")}, prompt, {});
    };
    s.openPrivilegedReader = [] { return FWCMakeShellPrivilegedReader(); };
    s.daemon = [] { return FWDaemonProxy(); };
    s.runKextstat = runKextstatTool;
    s.systemValue = systemValueOnLinux;
    s.bootTime = [] { return FWBootTime(); };
    s.now = [] { return NS::Date::now().toQDateTime().toLocalTime(); };
    s.bundleInfo = [] {
        const QVariantMap info = NS::PropertyList::readFile(NS::Paths::resolve(FWInstalledConfigurationPath()) +
                                                            QStringLiteral("/Contents/Info.plist"))
                                     .toMap();
        QStringList lines;
        for (auto it = info.cbegin(); it != info.cend(); ++it)
            lines << QStringLiteral("    %1 = %2;").arg(it.key(), it.value().toString());
        return QStringLiteral("{\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n}");
    };
    s.bundleVersion = bundleVersionOnDisk;
    s.runAlert = FWCRunDiagnosticsAlert;
    s.showProgress = FWCShowDiagnosticsProgress;
    s.reveal = FWCRevealInFileManager;
    return s;
}
