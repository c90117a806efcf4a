#include "FWCDiagnosticsReport.h"

#include "QVLocalizedString.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/Format.h"

#include <QFileInfo>

namespace {

const QString kDiagnosticsReportWindowTable = QStringLiteral("DiagnosticsReport");

NS::Ref<NS::Window>& progressWindow()
{
    static NS::Ref<NS::Window> window;
    return window;
}

} // namespace

int FWCRunDiagnosticsAlert(const FWCDiagnosticsAlert& alert)
{
    auto panel = NS::make<NS::Alert>();
    panel->setMessageText(QVLocalizedStringFromTable(alert.messageKey, kDiagnosticsReportWindowTable));
    QString informative = QVLocalizedStringFromTable(alert.informativeKey, kDiagnosticsReportWindowTable);
    if (!alert.informativeArgument.isEmpty())
        informative = NS::format(informative, alert.informativeArgument);
    panel->setInformativeText(informative);
    for (const QString& title : alert.buttons)
        panel->addButtonWithTitle(title);
    return int(panel->runModal() - 1000);
}

void FWCShowDiagnosticsProgress(bool shown)
{
    NS::Ref<NS::Window>& window = progressWindow();
    if (!shown) {
        if (window)
            window->orderOut(nullptr);
        window.reset();
        return;
    }
    if (window)
        return;
    window = NS::make<NS::Window>(NS::Rect{{0, 0}, {200, 50}}, NS::WindowStyleMaskBorderless,
                                  NS::BackingStoreType::Buffered, false);
    window->setReleasedWhenClosed(false);
    window->setHasShadow(true);
    // A label rather than a text view: the text is fixed, centred and never edited.
    auto label = NS::TextField::labelWithString(QVLocalizedStringFromTable(QStringLiteral("Collecting Data…"), kDiagnosticsReportWindowTable));
    label->setFrame(NS::Rect{{0, 7.5}, {200, 25}});
    label->setAlignment(NS::TextAlignment::Center);
    label->setFont(NS::Font::fontWithName(QStringLiteral("Lucida Grande Bold"), 12));
    label->setDrawsBackground(true);
    label->setBackgroundColor(NS::Color::windowBackgroundColor());
    window->contentView()->addSubview(label);
    // Centred on the main window; without one, on the origin of the screen's coordinates.
    NS::Rect main{};
    if (auto app = NS::Application::sharedApplicationIfExists()) {
        if (NS::Window* mainWindow = app->mainWindow())
            main = mainWindow->frame();
    }
    window->setFrameOrigin({main.origin.x + main.size.width / 2 - 100, main.origin.y + main.size.height / 2 - 25});
    window->makeKeyAndOrderFront(nullptr);
}

NS::Ref<NS::Window> FWCDiagnosticsProgressWindow() { return progressWindow(); }

void FWCRevealInFileManager(const QString& path)
{
    NS::Workspace::sharedWorkspace()->selectFile(path, QFileInfo(path).path());
}
