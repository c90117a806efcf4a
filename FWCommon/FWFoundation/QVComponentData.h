#pragma once
// Message authentication on the daemon link. Every message a process sends on a connection whose delegate
// is QVComponentData carries an HMAC-SHA-256 over the message's data components, keyed with the process's
// session secret; every message received is checked the same way, and one that fails is refused by the
// connection (dropped, and a two-way request answered with NSFailedAuthenticationException). Only processes
// that learnt the per-boot secret from the kernel extension can therefore talk to the daemon, and nobody can
// change a message on its way.
//
// The digest: HMAC-SHA-256 keyed with the secret (an empty key while the process has none) over, for each
// data component in order, its length (u32, big-endian) and its bytes; components that are not data are
// skipped. The length prefix keeps a byte from moving between components unnoticed. The comparison takes
// the same time wherever the first difference lies.
//
// The secret is process-wide; set it from the kernel extension's answer before the link opens.

#include "distributedobjects/ConnectionDelegate.h"

#include <QByteArray>
#include <QVariantList>
#include <memory>

// The process's session secret; empty until set.
QByteArray FWAuthenticationSecret();
void FWSetAuthenticationSecret(const QByteArray& secret);

// The authentication data of a message's components with the process's secret (32 bytes).
QByteArray FWAuthenticationDigest(const QVariantList& components);
// The same with a given secret.
QByteArray FWAuthenticationDigestWithSecret(const QVariantList& components, const QByteArray& secret);

class QVComponentData : public NS::ConnectionDelegate {
public:
    // The process's one delegate, alive for the process (a connection does not retain its delegate).
    static std::shared_ptr<QVComponentData> sharedInstance();

    std::optional<QByteArray> authenticationDataForComponents(const QVariantList& components) override;
    std::optional<bool> authenticateComponents(const QVariantList& components, const QByteArray& data) override;
};
