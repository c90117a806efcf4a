#pragma once
// The About window: the versions of the app and of the installed kernel extension, the copyright, and a
// button that opens the acknowledgments document in the user's PDF viewer. Its text is built each time it is
// asked, so that it shows the kernel extension installed now.

#include "appkit/WindowController.h"

#include <QVariantMap>

class FWCAbout : public NS::WindowController {
    NS_OBJECT(FWCAbout, NS::WindowController)
public:
    FWCAbout();

    // The text of the window: the app's versions, the kernel extension's, the copyright.
    QString versionDetails() const;
    // The same from the Info dictionaries; `kernelExtensionInfo` null: no kernel extension bundle found.
    static QString versionDetails(const QVariantMap& applicationInfo, const QVariantMap* kernelExtensionInfo);
    // The Info dictionary of the installed kernel extension (the system folder first); false when neither
    // folder holds its bundle.
    static bool installedKernelExtensionInfo(QVariantMap* info);

    void showWindow(const NS::ObjectRef& sender);
    void showAcknowledgments(const NS::ObjectRef& sender);
    // The window's text view (after loading).
    NS::Ref<NS::View> detailsView() const { return m_details; }

    void loadWindow() override;
    void windowWillClose(const NS::Notification& notification) override;
    NS::ActionHandler actionHandler(const QString& action) override;

private:
    NS::Ref<NS::View> m_details;
};
