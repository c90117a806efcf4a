#pragma once
// The signature check of a downloaded update archive: the base64 signature (characters outside the base64
// alphabet are ignored) must verify against the PEM public key over the SHA-256 digest of the file, read in
// chunks. The release tooling signs with `openssl dgst -sha256 -sign key.pem -out sig archive` (RSA PKCS#1
// v1.5 or ECDSA, the key type's default) and publishes base64 of that signature. Every failure answers false
// with a log line that says which step failed.

#include <QByteArray>
#include <QString>

bool QVSUVerifyFileSignature(const QString& filePath, const QByteArray& publicKeyPEM, const QString& signatureBase64);
