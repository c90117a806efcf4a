#include "QVWideWindowHeader.h"

#include "QVBezierPathExtensions.h"

#include "appkit/Application.h"
#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Gradient.h"
#include "appkit/GraphicsContext.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

NS_DEFINE_CLASS(QVWideWindowHeader, 0)
NS_PROPERTIES(QVWideWindowHeader,
              NS::toOne("titleTextField", &QVWideWindowHeader::titleTextField, &QVWideWindowHeader::setTitleTextField))

QVWideWindowHeader::QVWideWindowHeader() : NS::View() {}

QVWideWindowHeader::QVWideWindowHeader(const NS::Rect& frame) : NS::View(frame) {}

QVWideWindowHeader::~QVWideWindowHeader() { stopObserving(); }

void QVWideWindowHeader::stopObserving()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    m_observedWindow = nullptr;
}

void QVWideWindowHeader::viewDidMoveToWindow()
{
    stopObserving();
    NS::Window* w = window();
    if (!w)
        return;
    m_observedWindow = w;
    auto& center = NS::NotificationCenter::defaultCenter();
    const auto restyle = [this](const NS::Notification&) { requestDisplayUpdateAndUpdateTitle(); };
    const auto relayout = [this](const NS::Notification&) { updateWindowHeaderButtons(); };
    for (const QString& name : {NS::WindowDidBecomeKeyNotification, NS::WindowDidResignKeyNotification,
                                NS::WindowWillBeginSheetNotification, NS::WindowDidEndSheetNotification})
        center.addObserver(this, name, w, restyle);
    for (const QString& name : {NS::ApplicationDidBecomeActiveNotification, NS::ApplicationDidResignActiveNotification})
        center.addObserver(this, name, nullptr, restyle);
    for (const QString& name : {NS::WindowDidResizeNotification, NS::WindowDidMoveNotification})
        center.addObserver(this, name, w, relayout);
    requestDisplayUpdateAndUpdateTitle();
    updateWindowHeaderButtons();
}

bool QVWideWindowHeader::drawsActive() const
{
    const NS::Window* w = window();
    return w && (w->isKeyWindow() || w->isMainWindow());
}

bool QVWideWindowHeader::titleLooksActive() const
{
    NS::Window* w = window();
    auto app = NS::Application::sharedApplicationIfExists();
    if (!w || !app || !app->isActive())
        return false;
    const NS::Window* appKey = app->keyWindow();
    const auto sheet = w->attachedSheet();
    return appKey == w || w->isKeyWindow() || (sheet && sheet->isKeyWindow()) || (sheet && appKey == sheet.get());
}

void QVWideWindowHeader::updateTitle()
{
    if (!m_titleTextField)
        return;
    const bool active = titleLooksActive();
    auto paragraph = NS::ParagraphStyle::defaultParagraphStyle()->mutableParagraphStyle();
    paragraph->setAlignment(m_titleTextField->alignment());
    const auto font = NS::Font::titleBarFontOfSize(NS::Font::systemFontSize());
    const auto color = active ? NS::Color::windowFrameTextColor() : NS::Color::disabledControlTextColor();
    QVariantMap attributes{
        {NS::ForegroundColorAttributeName, NS::wrap(color)},
        {NS::FontAttributeName, NS::wrap(font)},
        {NS::ParagraphStyleAttributeName, NS::wrap(paragraph)},
    };
    if (active) {
        auto shadow = NS::make<NS::Shadow>();
        shadow->setShadowColor(NS::Color::colorWithCalibratedWhite(1.0, 0.86));
        shadow->setShadowOffset(NS::Size{0, -1});
        shadow->setShadowBlurRadius(1);
        attributes.insert(NS::ShadowAttributeName, NS::wrap(shadow));
    }
    m_titleAttributes = attributes;
    // Our text fields draw a plain string in one font and colour: the title keeps its text and takes the
    // font and colour of the attributes.
    const QString title = m_titleTextField->stringValue();
    m_titleTextField->setFont(font);
    m_titleTextField->setTextColor(color);
    m_titleTextField->setStringValue(title);
    m_titleTextField->setNeedsDisplay(true);
}

void QVWideWindowHeader::requestDisplayUpdateAndUpdateTitle()
{
    updateTitle();
    setNeedsDisplay(true);
    updateWindowHeaderButtons();
}

void QVWideWindowHeader::updateWindowHeaderButtons()
{
    NS::Window* w = window();
    if (!w)
        return;
    // Window coordinates, measured from the bottom: the middle of the header's band. A band below the window's
    // own title bar (its top short of the window's top edge) leaves the buttons in that title bar.
    const NS::Rect band = convertRectToView(bounds(), nullptr);
    if (NS::NSMaxY(band) < w->frame().size.height - 0.5)
        return;
    const double centre = NS::NSMidY(band);
    for (const auto which : {NS::WindowButton::Close, NS::WindowButton::Miniaturize, NS::WindowButton::Zoom}) {
        const auto button = w->standardWindowButton(which);
        if (!button)
            continue;
        NS::Rect f = button->frame();
        f.origin.y = centre - f.size.height / 2;
        button->setFrame(f);
    }
    if (NS::View* parent = superview()) {
        parent->viewWillStartLiveResize();
        parent->viewDidEndLiveResize();
    }
}

void QVWideWindowHeader::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (event && event->type() == NS::EventType::LeftMouseDown && event->clickCount() == 2) {
        // The global domain is part of the standard defaults' search list.
        if (NS::UserDefaults::standardUserDefaults()->boolForKey(QStringLiteral("AppleMiniaturizeOnDoubleClick"))) {
            if (NS::Window* w = window())
                w->miniaturize(nullptr);
            return;
        }
    }
    NS::View::mouseDown(event);
}

void QVWideWindowHeader::drawRect(const NS::Rect&)
{
    const bool active = drawsActive();
    const NS::Rect b = bounds();
    // Only the top corners are rounded (the bottom row is covered by the line below).
    auto band = QVBezierPathWithRoundedCorners(QVRectCornerTopLeft | QVRectCornerTopRight, b, 8);
    const auto gradient = active ? NS::Gradient::gradientWithStartingColor(NS::Color::colorWithCalibratedWhite(0.89, 1),
                                                                           NS::Color::colorWithCalibratedWhite(0.69, 1))
                                 : NS::Gradient::gradientWithStartingColor(NS::Color::colorWithCalibratedWhite(0.93, 1),
                                                                           NS::Color::colorWithCalibratedWhite(0.89, 1));
    gradient->drawInBezierPath(*band, 270);
    NS::Color::colorWithCalibratedWhite(active ? 0.4 : 0.6, 1)->set();
    NS::NSRectFill(NS::makeRect(0, 0, b.size.width, 1));
}
