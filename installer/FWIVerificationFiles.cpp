#include "FWIVerificationFiles.h"

#include "FWIComponent.h"
#include "FWIFileSetAdditions.h"
#include "FWILog.h"
#include "FWInstalledPaths.h"
#include "FWISystem.h"
#include "FWKSettings.h"
#include "FWIExtensions.h"
#include "QVShell.h"
#include "foundation/Paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The keys this installer writes; every other key of a trustworthy file in place is kept.
const QSet<QByteArray>& writtenKeys()
{
    static const QSet<QByteArray> keys{"TeamIdentifier", "DigestSalt", "DaemonDigest", "ConfigurationDigest", "AgentDigest",
                                       "MonitorDigest"};
    return keys;
}

QString nameEntry(X509_NAME* name, int nid)
{
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return QString();
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return QString();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

// The file in place when root (the installing user under a private root) owns it and nobody else may
// write it: the same rule by which the extension trusts it.
QByteArray trustworthyFileText(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    struct stat st {};
    const uid_t owner = FWIIsPrivateRoot() ? uid_t(FWISystem::shared().userID) : 0;
    QByteArray text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner && !(st.st_mode & 022)
        && st.st_size <= off_t(kFWKSettingsMaximumSize)) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly))
            text = file.read(kFWKSettingsMaximumSize);
    } else {
        FWILog(FWILogInfo, QStringLiteral("Not keeping the settings of %@: not the system's own file"), path);
    }
    ::close(fd);
    return text;
}

bool randomBytes(QByteArray* out, int size)
{
    out->resize(size);
    for (int done = 0; done < size;) {
        const ssize_t n = ::getrandom(out->data() + done, size_t(size - done), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += int(n);
    }
    return true;
}

} // namespace

QList<FWIVerifiedProgram> FWIVerifiedPrograms()
{
    return {{QStringLiteral("DaemonDigest"), FWInstalledDaemonPath()},
            {QStringLiteral("ConfigurationDigest"), FWInstalledConfigurationPath()},
            {QStringLiteral("AgentDigest"), FWInstalledAgentPath()},
            {QStringLiteral("MonitorDigest"), FWINetworkMonitorBundlePath()}};
}

bool FWISigningIdentity(const QByteArray& pem, QString* identifier, QString* team)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return false;
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!certificate) {
        ERR_clear_error();
        return false;
    }
    X509_NAME* subject = X509_get_subject_name(certificate);
    *identifier = subject ? nameEntry(subject, NID_commonName) : QString();
    *team = subject ? nameEntry(subject, NID_organizationalUnitName) : QString();
    X509_free(certificate);
    return !identifier->isEmpty() && !team->isEmpty();
}

QString FWIExecutableDigest(const QByteArray& salt, const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QString();
    struct stat st {};
    QString result;
    QFile file;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && file.open(fd, QIODevice::ReadOnly)) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(salt);
        if (hash.addData(&file) && file.error() == QFileDevice::NoError)
            result = QString::fromLatin1(hash.result().toHex());
        file.close();
    }
    ::close(fd);
    return result;
}

QByteArray FWIKernelExtensionSettingsText(const QByteArray& previous, const QString& team, const QByteArray& salt,
                                          const QList<QPair<QString, QString>>& digests)
{
    QByteArray text = "# The kernel extension's settings, written by the installer at every installation.\n";
    for (const QByteArray& raw : previous.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        qsizetype end = 0;
        while (end < line.size() && line.at(end) != ' ' && line.at(end) != '\t')
            ++end;
        if (!writtenKeys().contains(line.left(end)))
            text += line + '\n';
    }
    text += "TeamIdentifier " + team.toUtf8() + '\n';
    text += "DigestSalt " + salt.toHex() + '\n';
    for (const auto& [key, digest] : digests)
        text += key.toUtf8() + ' ' + digest.toLatin1() + '\n';
    return text;
}

bool FWIWriteKernelExtensionSettings(QVShell& shell)
{
    const QString settingsPath = NS::Paths::resolve(QString::fromLatin1(kFWKSettingsPath));
    FWILog(FWILogInfo, QStringLiteral("Writing the kernel extension's settings %@"), settingsPath);

    QFile certificateFile(FWISystem::shared().resourcesPath() + QStringLiteral("/TrustedCertificates/") + QString::fromLatin1(kFWISigningCertificateName));
    QString identifier, team;
    if (!certificateFile.open(QIODevice::ReadOnly) || !FWISigningIdentity(certificateFile.read(1 << 20), &identifier, &team)) {
        FWILog(FWILogError, QStringLiteral("Signing certificate not found or unreadable: %@"), certificateFile.fileName());
        return false;
    }
    if (!identifier.startsWith(QString::fromLatin1(kFWKSigningIdentifierPrefix), Qt::CaseInsensitive)
        || team.size() != int(kFWKTeamIdentifierLength) || team.contains(QLatin1Char(' '))) {
        FWILog(FWILogError, QStringLiteral("The signing certificate (%@, team %@) cannot identify the product's programs"),
               identifier, team);
        return false;
    }

    QByteArray salt;
    if (!randomBytes(&salt, int(kFWKDigestSaltSize))) {
        FWILog(FWILogError, QStringLiteral("No random salt for the program digests"));
        return false;
    }

    const FWIComponentSet current = FWIComponentSet::currentVersionComponents();
    QList<QPair<QString, QString>> digests;
    bool ok = true;
    for (const FWIVerifiedProgram& program : FWIVerifiedPrograms()) {
        const FWIComponent::Ref component = current.member(program.bundlePath, false);
        const QString bundle = component ? component->installedPath() : NS::Paths::resolve(program.bundlePath);
        if (!QFileInfo::exists(bundle)) {
            // A program this build does not carry.
            FWILog(FWILogInfo, QStringLiteral("Not installed, no digest: %@"), bundle);
            continue;
        }
        const QString name = FWIReadPropertyList(bundle + QStringLiteral("/Contents/Info.plist")).value(QStringLiteral("CFBundleExecutable")).toString();
        const QString executable = bundle + QStringLiteral("/Contents/MacOS/") + name;
        if (name.isEmpty() || name.contains(QLatin1Char('/'))
            || !name.startsWith(QString::fromLatin1(kFWKDigestedNamePrefix), Qt::CaseInsensitive)) {
            FWILog(FWILogError, QStringLiteral("%@ cannot be verified: its executable \"%@\" is not named as the product's programs"), bundle, name);
            ok = false;
            continue;
        }
        const QString digest = shell.debugMode() && !QFileInfo::exists(executable) ? QString(64, QLatin1Char('0'))
                                                                                  : FWIExecutableDigest(salt, executable);
        if (digest.isEmpty()) {
            FWILog(FWILogError, QStringLiteral("Error reading %@ for its digest"), executable);
            ok = false;
            continue;
        }
        FWILog(FWILogInfo, QStringLiteral("%@ of %@"), program.digestKey, executable);
        digests.append({program.digestKey, digest});
    }
    if (!ok)
        return false;
    const QByteArray text = FWIKernelExtensionSettingsText(trustworthyFileText(settingsPath), team, salt, digests);
    return FWIWriteFile(shell, text, QStringLiteral("root:wheel"), QStringLiteral("0644"), settingsPath);
}
