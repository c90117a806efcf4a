#pragma once
// The installer's window on screen, made in code as its interface: the result image, the information text
// (red after a failure or when installing is impossible, with clickable links), the licence agreement as
// formatted text, the progress bar and its text, the uninstaller's check box and the buttons. The views show
// what FWIMainWindowController holds (refresh() after each of its changes; a timer keeps them in step while
// a run reports progress) and send the buttons' actions back to it.
//
// The licence is the resource "License Agreement.rtf", read with FWIAttributedStringFromRTF. A licence that
// cannot be read shows why, and the continue button stays disabled on its page: nobody accepts an agreement
// they could not read.

#include "appkit/Responder.h"
#include "appkit/Window.h"

#include <QString>
#include <QStringList>

class FWIMainWindowController;
namespace NS {
class Button;
class ImageView;
class ProgressIndicator;
class ScrollView;
class TextField;
class TextView;
class Timer;
class View;
class Window;
} // namespace NS

// Every image the installer's window names: the result images "Success" and "Failure" (the controller's
// resultImageName), drawn here.
QStringList FWIResultImageNames();
// Registers the result images (drawn) unless images of those names exist.
void FWIRegisterResultImages();

class FWIMainWindowViews final : public NS::Responder, public NS::WindowDelegate {
    NS_OBJECT(FWIMainWindowViews, NS::Responder)
public:
    explicit FWIMainWindowViews(FWIMainWindowController* controller);
    ~FWIMainWindowViews() override;

    // Makes the window and its views (once) and shows it.
    void load();
    NS::Ref<NS::Window> window() const { return m_window; }
    // Brings every view in line with the controller's state.
    void refresh();

    // The close button quits the program as Quit does: refused while it works; after a run that changed the
    // system, the restart or shut-down question comes instead.
    std::optional<bool> windowShouldClose(NS::Window*) override;

    // Exposed for tests.
    NS::Ref<NS::ImageView> resultImageView() const { return m_image; }
    NS::Ref<NS::TextView> infoTextView() const { return m_info; }
    NS::Ref<NS::ScrollView> licenseScrollView() const { return m_licenseScroll; }
    NS::Ref<NS::TextView> licenseTextView() const { return m_license; }
    bool isLicenseReadable() const { return m_licenseReadable; }
    NS::Ref<NS::ProgressIndicator> progressIndicator() const { return m_progress; }
    NS::Ref<NS::TextField> progressTextField() const { return m_progressText; }
    NS::Ref<NS::Button> checkbox() const { return m_checkbox; }
    NS::Ref<NS::Button> continueButton() const { return m_continue; }
    NS::Ref<NS::Button> retryButton() const { return m_retry; }
    NS::Ref<NS::Button> declineButton() const { return m_decline; }

    NS::ActionHandler actionHandler(const QString& action) override;

private:
    void loadLicense();

    FWIMainWindowController* m_controller;
    NS::Ref<NS::Window> m_window;
    NS::Ref<NS::ImageView> m_image;
    NS::Ref<NS::TextView> m_info;
    NS::Ref<NS::ScrollView> m_licenseScroll;
    NS::Ref<NS::TextView> m_license;
    bool m_licenseReadable = false;
    NS::Ref<NS::ProgressIndicator> m_progress;
    NS::Ref<NS::TextField> m_progressText;
    NS::Ref<NS::Button> m_checkbox, m_continue, m_retry, m_decline;
    NS::Ref<NS::Timer> m_timer;
    QString m_shownInfo; // what the information text view holds (text and colour), to keep its selection
};
