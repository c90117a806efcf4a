#pragma once
// Whether an executable is validly signed, and by what kind of certificate, read from the file on disk.
//
// On this system a signed executable carries a detached DER CMS signature "<path>.cms" over the file's
// bytes; it is valid when it verifies against the trusted certificates (<root>/Library/Ferrowall/
// TrustedCertificates, root's alone). Validity: 0 unknown (no file, or signed by an authority we do not
// trust), 1 valid, 2 signature invalid or file modified, 3 resources modified (not used here: nothing but the
// executable is sealed), 4 not signed, 5 ad hoc (not used here), 6 check failed (an unreadable signature).
// Certificate type: 0 none, 1 other, 2 the platform vendor's software signing, 3 store, 4 developer ID,
// 5 developer (by the marker extensions of the signing certificate, else by the root's SHA-1), 6 ad hoc.
//
// checkWithCompletionHandler runs the check on the global queue, then on the main queue marks the check
// finished and calls the handler; readers on the main thread see complete results once isCheckFinished.
// Every failure ends in a result, never in an exception.

#include "foundation/Error.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class FWCodeSignChecker : public NS::Object {
    NS_OBJECT(FWCodeSignChecker, NS::Object)
public:
    enum Validity : quint64 { Unknown = 0, Valid = 1, SignatureInvalid = 2, ResourcesInvalid = 3, NotSigned = 4,
                              AdHoc = 5, CheckFailed = 6 };
    enum CertificateType : quint64 { NoCertificate = 0, Other = 1, VendorSoftware = 2, Store = 3, DeveloperID = 4,
                                     Developer = 5, AdHocCertificate = 6 };

    FWCodeSignChecker() = default;
    explicit FWCodeSignChecker(const QString& processPath) : m_processPath(processPath) {}
    static NS::Ref<FWCodeSignChecker> codeSignCheckerWithProcessPath(const QString& path)
    {
        return NS::make<FWCodeSignChecker>(path);
    }

    void checkWithCompletionHandler(std::function<void()> handler);
    // The check itself, on the calling thread.
    void _check();

    QString processPath() const { return m_processPath; }
    bool isCheckFinished() const { return m_checkFinished; }
    NS::Ref<NS::Error> error() const { return m_error; }
    quint64 validity() const { return m_validity; }
    quint64 certificateType() const { return m_certificateType; }
    QString certificateIssuerDisplayString() const { return m_issuer; }
    QString certificateSubjectDisplayString() const { return m_subject; }

    // Trusted certificates (PEM) to use instead of the trusted folder; nullopt restores the folder.
    static void setTrustedCertificatesForTesting(std::optional<QList<QByteArray>> pems);

private:
    QString m_processPath;
    bool m_checkFinished = false;
    bool m_running = false;
    NS::Ref<NS::Error> m_error;
    quint64 m_validity = Unknown;
    quint64 m_certificateType = NoCertificate;
    QString m_issuer;
    QString m_subject;
};
