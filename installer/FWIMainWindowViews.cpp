#include "FWIMainWindowViews.h"

#include "FWIMainWindowController.h"
#include "FWIRichText.h"
#include "FWISystem.h"

#include "appkit/Button.h"
#include "appkit/ButtonCell.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/ScrollView.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextField.h"
#include "appkit/TextStorage.h"
#include "appkit/TextView.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Format.h"
#include "foundation/Timer.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <vector>

namespace {

constexpr double kWidth = 560, kHeight = 380;
constexpr double kMargin = 30;
constexpr double kButtonWidth = 120, kButtonHeight = 30, kButtonY = 20;
constexpr qsizetype kLargestLicense = 4 << 20;

// A round badge with a mark, drawn in a 64-point square: a tick on green, or a cross on red.
NS::Ref<NS::Image> resultImage(bool success)
{
    const NS::Size size{64, 64};
    return NS::Image::imageWithSize(size, false, [success, size](const NS::Rect& r) {
        NS::GraphicsContext* context = NS::GraphicsContext::currentContext();
        QPainter* p = context ? context->painter() : nullptr;
        if (!p)
            return false;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->translate(r.origin.x, r.origin.y + r.size.height);
        p->scale(r.size.width / size.width, -r.size.height / size.height);
        p->setPen(Qt::NoPen);
        p->setBrush(success ? QColor(46, 160, 67) : QColor(179, 33, 28));
        p->drawEllipse(QRectF(2, 2, 60, 60));
        QPen mark(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p->setPen(mark);
        p->setBrush(Qt::NoBrush);
        QPainterPath path;
        if (success) {
            path.moveTo(18, 33);
            path.lineTo(28, 22);
            path.lineTo(47, 43);
        } else {
            path.moveTo(21, 21);
            path.lineTo(43, 43);
            path.moveTo(43, 21);
            path.lineTo(21, 43);
        }
        p->drawPath(path);
        p->restore();
        return true;
    });
}

NS::Ref<NS::Font> infoFont() { return NS::Font::systemFontOfSize(NS::Font::systemFontSize()); }

} // namespace

QStringList FWIResultImageNames() { return {QStringLiteral("Success"), QStringLiteral("Failure")}; }

void FWIRegisterResultImages()
{
    // Names hold their images weakly: these stay for the life of the program.
    static std::vector<NS::Ref<NS::Image>> registered;
    for (const QString& name : FWIResultImageNames()) {
        if (NS::Image::imageNamedIfPresent(name))
            continue;
        const NS::Ref<NS::Image> image = resultImage(name == u"Success");
        image->setAccessibilityDescription(name);
        if (image->setName(name))
            registered.push_back(image);
    }
}

NS_DEFINE_CLASS(FWIMainWindowViews, 0)

FWIMainWindowViews::FWIMainWindowViews(FWIMainWindowController* controller) : m_controller(controller) {}

FWIMainWindowViews::~FWIMainWindowViews()
{
    if (m_timer)
        m_timer->invalidate();
    if (m_window)
        m_window->orderOut(nullptr);
}

std::optional<bool> FWIMainWindowViews::windowShouldClose(NS::Window*)
{
    if (m_controller->shouldShowShutdownSheet()) {
        m_controller->showShutdownSheet();
        return false;
    }
    return m_controller->mayTerminate();
}

void FWIMainWindowViews::load()
{
    if (m_window)
        return;
    FWIRegisterResultImages();
    m_window = NS::make<NS::Window>(NS::Rect{0, 0, kWidth, kHeight}, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable);
    m_window->setDelegate(std::dynamic_pointer_cast<NS::WindowDelegate>(self()));
    auto content = NS::make<NS::View>(NS::Rect{0, 0, kWidth, kHeight});

    m_image = NS::make<NS::ImageView>(NS::Rect{kWidth / 2 - 32, kHeight - 94, 64, 64});
    m_image->setImageScaling(NS::ImageScaling::ProportionallyUpOrDown);

    // The information text: a text view, so that its links can be clicked (it is selectable only then).
    m_info = NS::make<NS::TextView>(NS::Rect{kMargin, 80, kWidth - 2 * kMargin, kHeight - 190});
    m_info->setEditable(false);
    m_info->setSelectable(false);
    m_info->setDrawsBackground(false);
    m_info->setVerticallyResizable(false);

    m_licenseScroll = NS::make<NS::ScrollView>(NS::Rect{kMargin, 70, kWidth - 2 * kMargin, kHeight - 90});
    m_licenseScroll->setHasVerticalScroller(true);
    m_license = NS::make<NS::TextView>(NS::Rect{0, 0, kWidth - 2 * kMargin - 16, kHeight - 90});
    m_license->setEditable(false);
    m_license->setSelectable(true);
    m_licenseScroll->setDocumentView(m_license);

    m_progress = NS::make<NS::ProgressIndicator>(NS::Rect{kMargin, 200, kWidth - 2 * kMargin, 20});
    m_progress->setIndeterminate(false);
    m_progress->setMinValue(0.0);
    m_progress->setMaxValue(1.0);
    m_progressText = NS::make<NS::TextField>(NS::Rect{kMargin, 170, kWidth - 2 * kMargin, 20});
    m_progressText->setEditable(false);
    m_progressText->setBezeled(false);
    m_progressText->setDrawsBackground(false);

    m_checkbox = NS::make<NS::Button>(NS::Rect{kMargin, 60, kWidth - 2 * kMargin, 20});
    m_checkbox->setButtonType(NS::ButtonType::Switch);
    m_checkbox->setTitle(FWILocalizedString(QStringLiteral("Also remove the settings")));
    m_continue = NS::make<NS::Button>(NS::Rect{kWidth / 2 - kButtonWidth / 2, kButtonY, kButtonWidth, kButtonHeight});
    m_retry = NS::make<NS::Button>(NS::Rect{kWidth / 2 - kButtonWidth, kButtonY, kButtonWidth, kButtonHeight});
    m_retry->setTitle(FWILocalizedString(QStringLiteral("Retry")));
    m_decline = NS::make<NS::Button>(NS::Rect{kMargin, kButtonY, kButtonWidth, kButtonHeight});
    m_decline->setTitle(FWILocalizedString(QStringLiteral("Decline")));
    for (const auto& button : {m_continue, m_retry, m_decline, m_checkbox})
        button->setTarget(self());
    m_continue->setAction(QStringLiteral("continue:"));
    m_retry->setAction(QStringLiteral("retry:"));
    m_decline->setAction(QStringLiteral("decline:"));
    m_checkbox->setAction(QStringLiteral("checkbox:"));

    for (const auto& view : std::initializer_list<NS::Ref<NS::View>>{m_image, m_info, m_licenseScroll, m_progress, m_progressText,
                                                                      m_checkbox, m_continue, m_retry, m_decline})
        content->addSubview(view);
    m_window->setContentView(content);
    m_window->setTitle(m_controller->windowTitle());
    loadLicense();
    m_window->center();
    m_window->makeKeyAndOrderFront(nullptr);
    // Progress arrives from the installer's steps on the run loop; the views follow it.
    const NS::Weak<FWIMainWindowViews> weak = std::static_pointer_cast<FWIMainWindowViews>(self());
    m_timer = NS::Timer::scheduledTimer(0.05, true, [weak](NS::Timer&) {
        if (const auto views = weak.lock())
            views->refresh();
    });
    refresh();
}

void FWIMainWindowViews::loadLicense()
{
    QString error;
    NS::Ref<NS::AttributedString> text;
    QFile file(m_controller->licenseFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
    } else {
        const QByteArray data = file.read(kLargestLicense + 1);
        text = FWIAttributedStringFromRTF(data, &error);
    }
    m_licenseReadable = text != nullptr;
    if (!text) {
        const QString why = NS::format(FWILocalizedString(QStringLiteral("LicenseUnreadable %@")), error);
        text = NS::make<NS::AttributedString>(why, QVariantMap{{NS::FontAttributeName, NS::wrap(infoFont())}});
    }
    m_license->textStorage()->setAttributedString(*text);
}

NS::ActionHandler FWIMainWindowViews::actionHandler(const QString& action)
{
    FWIMainWindowController* c = m_controller;
    if (action == QLatin1String("continue:"))
        return [this, c](const NS::ObjectRef&) { c->continueButtonAction(); refresh(); };
    if (action == QLatin1String("retry:"))
        return [this, c](const NS::ObjectRef&) { c->retryButtonAction(); refresh(); };
    if (action == QLatin1String("decline:"))
        return [this, c](const NS::ObjectRef&) { c->declineLicenseAction(); refresh(); };
    if (action == QLatin1String("checkbox:"))
        return [this, c](const NS::ObjectRef&) { c->setCheckboxState(m_checkbox->state() != NS::ControlStateValueOff); };
    return NS::Responder::actionHandler(action);
}

void FWIMainWindowViews::refresh()
{
    if (!m_window)
        return;
    FWIMainWindowController& c = *m_controller;
    const bool licence = c.topPage() == FWIMainWindowController::TopPage::License;
    const bool working = !licence && c.lowerPage() == FWIMainWindowController::LowerPage::Progress;

    const QString imageName = c.resultImageName();
    m_image->setImage(imageName.isEmpty() ? nullptr : NS::Image::imageNamed(imageName));
    m_image->setHidden(imageName.isEmpty() || licence);

    // The text is set again only when it changed, so that a selection in it survives the timer.
    const NS::Ref<NS::AttributedString> info = c.infoAttributedString(infoFont());
    const QString shown = info->string() + (c.infoStringIsRed() ? QStringLiteral("\x01red") : QString());
    if (shown != m_shownInfo) {
        m_shownInfo = shown;
        m_info->textStorage()->setAttributedString(*info);
        m_info->setSelectable(c.isInfoFieldSelectable());
        m_info->setNeedsDisplay(true);
    }
    m_info->setHidden(licence || working);
    m_licenseScroll->setHidden(!licence);

    m_progress->setHidden(!working);
    m_progress->setDoubleValue(c.progress());
    m_progressText->setHidden(!working);
    m_progressText->setStringValue(c.progressString());
    m_checkbox->setHidden(!c.isCheckboxVisible());

    m_continue->setTitle(c.continueButtonTitle());
    m_continue->setEnabled(c.isContinueButtonEnabled() && (!licence || m_licenseReadable));
    m_retry->setHidden(!c.isRetryButtonVisible());
    const FWIButtonRow row = FWIRetryButtonLayout(kWidth, kButtonWidth, kButtonWidth, c.isRetryButtonVisible());
    m_continue->setFrame(NS::Rect{{row.continueX, kButtonY}, {row.continueWidth, kButtonHeight}});
    m_retry->setFrame(NS::Rect{{row.retryX, kButtonY}, {row.retryWidth, kButtonHeight}});
    m_decline->setHidden(!licence);
}
