#pragma once
// The configuration app's view of the software-update app: that app's settings, read from and written to its
// own preferences domain ("io.quorv.FerrowallSoftwareUpdate") as one whole dictionary, so that a change of one
// setting keeps every other key the update app stores there; the state of its check, followed through the
// distributed notifications it posts; and the interactive check, which starts the installed update app with
// its "check-manually" URL command. The preferences window's "update" pane binds to these properties.

#include "QVSingleton.h"

#include <QString>
#include <QVariant>
#include <functional>

namespace NS {
class Window;
}

inline const QString FWCSoftwareUpdateDomain = QStringLiteral("io.quorv.FerrowallSoftwareUpdate");
inline const QString FWCSoftwareUpdateCheckManuallyURL = QStringLiteral("x-ferrowall-software-update:check-manually");

class FWCSoftwareUpdate : public QVSingleton {
    QV_SINGLETON(FWCSoftwareUpdate, QVSingleton)
public:
    // What the interactive check needs from the system; tests replace it before the first use.
    struct Environment {
        // Where the installer puts the update app (under the root prefix).
        QString applicationPath;
        // Starts the application with the URL; default: its bundle's executable with the URL as argument.
        std::function<void(const QString& applicationPath, const QString& url)> openURLWithApplication;
        // Shows the "not found" alert: a sheet on the window when there is one, else modal.
        std::function<void(const QString& message, NS::Window* sheetWindow)> showAlert;
    };
    static Environment defaultEnvironment();
    static void setEnvironment(Environment environment);

    FWCSoftwareUpdate() = default;
    ~FWCSoftwareUpdate() override;

    // The value of a key of the update app's domain; nil when the domain or the key is missing.
    QVariant defaultsObjectForKey(const QString& key) const;
    // Reads the whole domain (empty when missing), sets the key (nil removes it) and writes it back whole.
    void setDefaultsObject(const QVariant& value, const QString& key);

    // The date of the last check as the domain stores it; nil when there is none or it is not a date.
    QVariant lastCheckDate() const { return m_lastCheckDate; }
    bool isCheckingForUpdate() const { return m_checkingForUpdate; }
    // Seconds between automatic checks; 86400 when the domain has no number for it.
    qint64 checkInterval() const;
    void setCheckInterval(qint64 seconds);
    bool checkAutomatically() const;
    void setCheckAutomatically(bool on);
    bool showPreReleaseVersions() const;
    void setShowPreReleaseVersions(bool on);
    bool canDisableShowPreReleaseVersions() const { return true; }

    // The interactive check: the update app opened with "check-manually", or the alert that it is missing
    // (a sheet on `sheetWindow` when given).
    void checkForUpdate(NS::Window* sheetWindow = nullptr);

    // The update app's notifications.
    void lastCheckDateDidChange();
    void checkingForUpdateDidChange(const QVariantMap& userInfo);

protected:
    void initSharedInstance() override;

private:
    void setCheckingForUpdate(bool on);

    QVariant m_lastCheckDate;
    bool m_checkingForUpdate = false;
    bool m_observing = false;
};
