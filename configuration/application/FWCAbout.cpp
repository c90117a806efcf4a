#include "FWCAbout.h"

#include "QVLocalizedString.h"

#include "appkit/Button.h"
#include "appkit/TextView.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/Paths.h"

NS_DEFINE_CLASS(FWCAbout, 0)

namespace {

const QString kAboutTable = QStringLiteral("About");

} // namespace

FWCAbout::FWCAbout() : NS::WindowController(QStringLiteral("About")) {}

QString FWCAbout::versionDetails(const QVariantMap& applicationInfo, const QVariantMap* kernelExtensionInfo)
{
    const QString version = QVLocalizedStringFromTable(QStringLiteral("Version"), kAboutTable);
    // A missing value is written the way the platform's formatting renders a missing object.
    const QVariant kernelVersion = kernelExtensionInfo ? kernelExtensionInfo->value(QStringLiteral("CFBundleVersion")) : QVariant();
    QStringList lines;
    lines << NS::format("%@ %@", version, applicationInfo.value(QStringLiteral("CFBundleShortVersionString")));
    lines << QString();
    lines << NS::format("Core System %@ %@", version, applicationInfo.value(QStringLiteral("CFBundleVersion")));
    lines << NS::format("Kernel %@ %@", version, kernelVersion);
    lines << QString();
    lines << NS::format("%@", applicationInfo.value(QStringLiteral("NSHumanReadableCopyright")));
    return lines.join(QLatin1Char('\n'));
}

bool FWCAbout::installedKernelExtensionInfo(QVariantMap* info)
{
    for (const char* path : {"/System/Library/Extensions/Ferrowall.kext", "/Library/Extensions/Ferrowall.kext"}) {
        if (auto bundle = NS::Bundle::bundleWithPath(NS::Paths::resolve(QString::fromLatin1(path)))) {
            *info = bundle->infoDictionary();
            return true;
        }
    }
    return false;
}

QString FWCAbout::versionDetails() const
{
    const auto main = NS::Bundle::mainBundle();
    QVariantMap kernelInfo;
    const bool haveKernel = installedKernelExtensionInfo(&kernelInfo);
    return versionDetails(main ? main->infoDictionary() : QVariantMap(), haveKernel ? &kernelInfo : nullptr);
}

void FWCAbout::loadWindow()
{
    auto window = NS::make<NS::Window>(NS::Rect{{0, 0}, {360, 240}}, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable);
    window->setReleasedWhenClosed(false);
    window->setTitle(QVLocalizedStringFromTable(QStringLiteral("About Ferrowall"), kAboutTable));
    auto text = NS::make<NS::TextView>(NS::Rect{{20, 56}, {320, 164}});
    text->setEditable(false);
    text->setSelectable(true);
    text->setDrawsBackground(false);
    // The details start at the top of their place, whatever their number of lines.
    text->setVerticallyResizable(false);
    text->setString(versionDetails());
    window->contentView()->addSubview(text);
    m_details = text;
    auto acknowledgments = NS::Button::buttonWithTitle(QVLocalizedStringFromTable(QStringLiteral("Acknowledgments"), kAboutTable),
                                                       self(), QStringLiteral("_showAcknowledgments:"));
    acknowledgments->setFrame(NS::Rect{{200, 14}, {140, 28}});
    window->contentView()->addSubview(acknowledgments);
    setWindow(window);
    window->setDelegate(std::dynamic_pointer_cast<NS::WindowDelegate>(self()));
}

void FWCAbout::showWindow(const NS::ObjectRef& sender)
{
    if (auto w = window()) {
        // The kernel extension may have been installed or updated since the window was last shown.
        if (auto text = std::dynamic_pointer_cast<NS::TextView>(m_details))
            text->setString(versionDetails());
        w->center();
    }
    NS::WindowController::showWindow(sender);
}

void FWCAbout::windowWillClose(const NS::Notification&)
{
    if (auto w = window())
        w->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
}

void FWCAbout::showAcknowledgments(const NS::ObjectRef&)
{
    const auto main = NS::Bundle::mainBundle();
    const QString path = main ? main->pathForResource(QStringLiteral("Ferrowall Acknowledgments"), QStringLiteral("pdf")) : QString();
    if (!path.isEmpty())
        NS::Workspace::sharedWorkspace()->openFile(path);
}

NS::ActionHandler FWCAbout::actionHandler(const QString& action)
{
    if (action == u"showWindow:")
        return NS::bindAction(this, &FWCAbout::showWindow);
    if (action == u"_showAcknowledgments:")
        return NS::bindAction(this, &FWCAbout::showAcknowledgments);
    return NS::WindowController::actionHandler(action);
}
