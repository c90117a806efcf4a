#pragma once
// What lets the kernel extension recognise the installed programs: the signing certificate (a component of
// the tables, installed into TrustedCertificates) and the extension's settings file, which the installer
// writes after copying and before anything starts.
//
// The settings file (FWKSettings.h) gets a fresh random salt at every installation, the team of the signing
// certificate (its OU) and, for every verified program that is installed, the SHA-256 over the salt and the
// executable as installed. Keys the installer does not write (the challenge constants) are kept from the
// file in place when that file is trustworthy (root's, writable by nobody else), so an upgrade loses no
// setting of the administrator. The file is root's, mode 0644, and written through the shell like every
// other root file; the program names, the digests and the salt are values the installer makes itself.
//
// The extension digests only executables whose file names begin with "Ferrowall ", and accepts a signing
// identity only when its identifier (CN) begins with "io.quorv.Ferrowall": an installed program or a
// certificate that could never pass is an installation error, not a silent success.

#include <QByteArray>
#include <QList>
#include <QString>

class QVShell;

// One program the extension verifies by digest: the settings key and its bundle's system path.
struct FWIVerifiedProgram {
    QString digestKey;
    QString bundlePath;
};
QList<FWIVerifiedProgram> FWIVerifiedPrograms();

// The trusted-certificates folder as the installer carries it (a resource of that name holding the signing
// certificate, Ferrowall.pem) and installs it, whole: the installed folder trusts exactly the certificate
// of the installed build.
inline const char kFWITrustedCertificatesFolder[] = "/Library/Ferrowall/TrustedCertificates";
inline const char kFWISigningCertificateName[] = "Ferrowall.pem";
inline const char kFWIInstalledCertificate[] = "/Library/Ferrowall/TrustedCertificates/Ferrowall.pem";

// The identifier (CN) and team (OU) of the first certificate in PEM text; false when there is none or it
// lacks either.
bool FWISigningIdentity(const QByteArray& pem, QString* identifier, QString* team);

// SHA-256 over `salt` followed by the file's bytes, as lower-case hex; empty when the file cannot be read or
// is not a regular file (a symbolic link is refused: the extension digests what the process runs).
QString FWIExecutableDigest(const QByteArray& salt, const QString& path);

// The text of the settings file: the lines of `previous` whose keys are not written here, then the team,
// the salt and the digests (key, hex digest) in order.
QByteArray FWIKernelExtensionSettingsText(const QByteArray& previous, const QString& team, const QByteArray& salt,
                                          const QList<QPair<QString, QString>>& digests);

// Writes the settings file for the installed programs (see above); logs and answers false on any error.
bool FWIWriteKernelExtensionSettings(QVShell& shell);
