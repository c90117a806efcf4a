#include "FWMConnectionInspectorViews.h"

#include "QVRolloverTextStorage.h"
#include "QVRolloverToken.h"
#include "QVRolloverTokenSegmentData.h"

#include "FWMDrawnControls.h"

#include "appkit/BezierPath.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Gradient.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/LayoutManager.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextContainer.h"
#include "appkit/TextField.h"
#include "appkit/TextStorage.h"
#include "appkit/Window.h"
#include "foundation/NotificationCenter.h"

#include <QImage>
#include <QPainter>
#include <cmath>

NS_DEFINE_CLASS(FWMConncetionInspectorSectionData, 0)
NS_DEFINE_CLASS(FWMInspectorTextView, 0)
NS_DEFINE_CLASS(FWMScrollViewShadowView, 0)
NS_DEFINE_CLASS(FWMInspectorScrollView, 0)
NS_DEFINE_CLASS(FWMInspectorRolloverTokenCell, 0)
NS_DEFINE_CLASS(FWMConnectionInspectorSectionView, 0)
NS_DEFINE_CLASS(FWMConnectionInspectorSectionViewController, 0)
NS_DEFINE_CLASS(FWMConnectionInspectorContentView, 0)
NS_DEFINE_CLASS(FWMConnectionInspectorHeaderView, 0)
NS_DEFINE_CLASS(FWMMoveableClickThroughTextView, 0)

namespace {


// The edge shadows of a scrolling text, drawn here (installed images of the same names take precedence):
// dark at the edge, fading out over 10 points.
NS::Ref<NS::Image> edgeShadowImage(bool top)
{
    const QString name = top ? QStringLiteral("TextViewShadowTop") : QStringLiteral("TextViewShadowBottom");
    if (auto image = NS::Image::imageNamedIfPresent(name))
        return image;
    QImage pixels(1, 10, QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y) {
        const int fromEdge = top ? y : 9 - y; // pixel rows run downwards
        pixels.setPixelColor(0, y, QColor(0, 0, 0, int(120 * (1 - fromEdge / 10.0))));
    }
    auto image = NS::make<NS::Image>();
    image->addRepresentation(NS::make<NS::BitmapImageRep>(pixels));
    image->setName(name);
    return image;
}

} // namespace

// --- section data ---

FWMConncetionInspectorSectionData::FWMConncetionInspectorSectionData()
    : m_title(NS::make<NS::AttributedString>()), m_details(NS::make<NS::AttributedString>())
{
}

NS::Ref<FWMConncetionInspectorSectionData> FWMConncetionInspectorSectionData::sectionDataWithTitle(const NS::AttributedString& title)
{
    auto data = NS::make<FWMConncetionInspectorSectionData>();
    data->setSectionTitle(title);
    return data;
}

void FWMConncetionInspectorSectionData::setSectionTitle(const NS::AttributedString& title)
{
    willChangeValueForKey(QStringLiteral("sectionTitle"));
    m_title = NS::make<NS::AttributedString>(title);
    didChangeValueForKey(QStringLiteral("sectionTitle"));
}

void FWMConncetionInspectorSectionData::setSectionDetails(const NS::AttributedString& details)
{
    willChangeValueForKey(QStringLiteral("sectionDetails"));
    m_details = NS::make<NS::AttributedString>(details);
    didChangeValueForKey(QStringLiteral("sectionDetails"));
}

// --- text view ---

FWMInspectorTextView::FWMInspectorTextView(const NS::Rect& frame, const NS::Ref<NS::TextContainer>& container)
    : NS::TextView(frame, container)
{
}

void FWMInspectorTextView::viewWillStartLiveResize()
{
    NS::NotificationCenter::defaultCenter().post(FWMInspectorTextViewWillLiveResizeNotification, self());
    NS::TextView::viewWillStartLiveResize();
}

void FWMInspectorTextView::viewDidEndLiveResize()
{
    NS::TextView::viewDidEndLiveResize();
    NS::NotificationCenter::defaultCenter().post(FWMInspectorTextViewDidLiveResizeNotification, self());
}

// --- scroll view and its edge shadows ---

FWMScrollViewShadowView::FWMScrollViewShadowView(const NS::Rect& frame) : NS::View(frame) {}

void FWMScrollViewShadowView::drawRect(const NS::Rect&)
{
    const bool active = FWMWindowIsActive(this);
    const double b = active ? 42.0 / 255 : 32.0 / 255, l = active ? 0.3 : 0.2, opacity = active ? 1.0 : 0.3;
    const NS::Rect r = bounds();
    auto gradient = NS::Gradient::gradientWithColors({FWMWhite(b, 0), FWMWhite(l, 1), FWMWhite(l, 1), FWMWhite(b, 0)}, {0, 0.3, 0.7, 1});
    gradient->drawInRect(NS::makeRect(0, r.size.height - 1, r.size.width, 1), 180);
    gradient->drawInRect(NS::makeRect(0, 0, r.size.width, 1), 180);
    edgeShadowImage(false)->drawInRect(NS::makeRect(0, 0, r.size.width, 10), NS::ZeroRect, NS::CompositingOperation::SourceOver, opacity);
    edgeShadowImage(true)->drawInRect(NS::makeRect(0, r.size.height - 10, r.size.width, 10), NS::ZeroRect,
                                      NS::CompositingOperation::SourceOver, opacity);
}

FWMInspectorScrollView::FWMInspectorScrollView(const NS::Rect& frame) : NS::ScrollView(frame) {}

void FWMInspectorScrollView::viewDidMoveToSuperview()
{
    NS::ScrollView::viewDidMoveToSuperview();
    if (m_shadowView || !superview())
        return;
    m_shadowView = NS::make<FWMScrollViewShadowView>(bounds());
    m_shadowView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    addSubview(m_shadowView);
    m_shadowView->setHidden(!hasVerticalScroller());
}

void FWMInspectorScrollView::setHasVerticalScroller(bool on)
{
    if (m_shadowView)
        m_shadowView->setHidden(!on);
    NS::ScrollView::setHasVerticalScroller(on);
}

void FWMInspectorScrollView::setFrame(const NS::Rect& frame)
{
    if (m_shadowView)
        m_shadowView->setFrame(NS::Rect{NS::ZeroPoint, frame.size});
    NS::ScrollView::setFrame(frame);
}

// --- token look ---

std::optional<QVariantMap> FWMInspectorRolloverTokenCell::textAttributes() const
{
    if (m_stringAttributesCache.isEmpty()) {
        auto shadow = NS::make<NS::Shadow>();
        shadow->setShadowColor(FWMWhite(0.97, 0.8));
        shadow->setShadowOffset(NS::makeSize(0, -1));
        shadow->setShadowBlurRadius(1);
        m_stringAttributesCache = {{NS::ShadowAttributeName, NS::wrap(shadow)},
                                   {NS::ForegroundColorAttributeName, NS::wrap(FWMWhite(0.1, 0.8))}};
    }
    return m_stringAttributesCache;
}

NS::Rect FWMInspectorRolloverTokenCell::viewRectForTextRect(const NS::Rect& r) const
{
    return NS::makeRect(std::ceil(r.origin.x) - 8, std::ceil(r.origin.y) - 5, std::floor(r.size.width + 1) + 15,
                        std::floor(r.size.height + 1) + 9);
}

void FWMInspectorRolloverTokenCell::drawBackground(const QVRolloverTokenSegmentData& segment, const QVRolloverToken&) const
{
    NS::Rect r = NS::NSInsetRect(viewRectForTextRect(segment.textRect()), 3, 3);
    r = NS::NSInsetRect(r, 2, 2);
    r = NS::NSInsetRect(r, 1, 1);
    NS::GraphicsContext::saveGraphicsState();
    NS::Shadow shadow;
    shadow.setShadowColor(FWMWhite(0.16, 0.9));
    shadow.setShadowOffset(NS::makeSize(0, -1));
    shadow.setShadowBlurRadius(1);
    shadow.set();
    NS::Color::colorWithCalibratedRed(250.0 / 255, 168.0 / 255, 0, 1)->setFill();
    NS::BezierPath::bezierPathWithRoundedRect(r, 3, 3)->fill();
    NS::GraphicsContext::restoreGraphicsState();
    auto gradient = NS::Gradient::gradientWithColors({NS::Color::colorWithCalibratedRed(246.0 / 255, 156.0 / 255, 0, 0.6),
                                                      NS::Color::colorWithCalibratedRed(174.0 / 255, 110.0 / 255, 0, 0.6)});
    gradient->drawInBezierPath(*NS::BezierPath::bezierPathWithRoundedRect(NS::NSInsetRect(r, 1, 1), 2, 2), 90);
}

// --- section view ---

FWMConnectionInspectorSectionView::FWMConnectionInspectorSectionView(const NS::Rect& frame) : NS::View(frame) {}

void FWMConnectionInspectorSectionView::drawRect(const NS::Rect&)
{
    const NS::Rect b = bounds();
    const bool key = window() && window()->isKeyWindow();
    FWMWhite(key ? 42.0 / 255 : 32.0 / 255)->setFill();
    NS::BezierPath::fillRect(NS::NSInsetRect(b, 8, 8));
    FWMWhite(0.1, 0.9)->setFill();
    NS::BezierPath::fillRect(NS::makeRect(1, b.size.height - 1, b.size.width - 2, 1));
    FWMWhite(0.4, 0.3)->setFill();
    NS::BezierPath::fillRect(NS::makeRect(1, b.size.height - 2, b.size.width - 2, 1));
}

void FWMConnectionInspectorSectionView::mouseDown(const NS::Ref<NS::Event>& event)
{
    m_viewHasBeenDragged = false;
    NS::View::mouseDown(event);
}

void FWMConnectionInspectorSectionView::mouseDragged(const NS::Ref<NS::Event>& event)
{
    m_viewHasBeenDragged = true;
    NS::View::mouseDragged(event);
}

void FWMConnectionInspectorSectionView::mouseUp(const NS::Ref<NS::Event>& event)
{
    const NS::Point p = convertPointFromView(event->locationInWindow(), nullptr);
    const NS::Rect strip = NS::makeRect(0, bounds().size.height - 31, bounds().size.width, 30);
    if (!m_viewHasBeenDragged && NSMouseInRect(p, strip, isFlipped()) && m_sectionController)
        m_sectionController->collapse();
    NS::View::mouseUp(event);
    m_viewHasBeenDragged = false;
}

// --- section controller ---

FWMConnectionInspectorSectionViewController::FWMConnectionInspectorSectionViewController(double maximalHeight)
    : m_data(NS::make<FWMConncetionInspectorSectionData>()), m_maximalHeight(maximalHeight)
{
    const double w = 320;
    m_sectionView = NS::make<FWMConnectionInspectorSectionView>(NS::makeRect(0, 0, w, 32));
    m_sectionView->setSectionController(this);

    auto disclosure = NS::make<FWMDisclosureButton>();
    m_disclosureButton = NS::make<NS::Button>(NS::makeRect(2, 2, 24, 24));
    m_disclosureButton->setCell(disclosure);
    m_disclosureButton->setButtonType(NS::ButtonType::OnOff);
    m_disclosureButton->setTitle(QString()); // a triangle: assistive software names it by its section (setData)
    m_disclosureButton->setAction(QStringLiteral("collapseView:"));
    m_disclosureButton->setAutoresizingMask(NS::ViewMinYMargin);
    m_sectionView->addSubview(m_disclosureButton);

    m_sectionHeaderTextField = NS::TextField::labelWithString(QString());
    m_sectionHeaderTextField->setFrame(NS::makeRect(24, 8, 200, 16));
    m_sectionHeaderTextField->setFont(NS::Font::boldSystemFontOfSize(11));
    m_sectionHeaderTextField->setTextColor(NS::Color::whiteColor());
    m_sectionHeaderTextField->setAutoresizingMask(NS::ViewMinYMargin);
    m_sectionView->addSubview(m_sectionHeaderTextField);
    m_hotkeyTextField = NS::TextField::labelWithString(QString());
    m_hotkeyTextField->setFrame(NS::makeRect(w - 58, 8, 46, 16));
    m_hotkeyTextField->setFont(NS::Font::systemFontOfSize(10));
    m_hotkeyTextField->setTextColor(NS::Color::grayColor());
    m_hotkeyTextField->setAlignment(NS::TextAlignment::Right);
    m_hotkeyTextField->setAutoresizingMask(NS::ViewMinYMargin | NS::ViewMinXMargin);
    m_sectionView->addSubview(m_hotkeyTextField);

    // The details: a rollover-token storage shown by a caret-less text view in a scroll view.
    auto storage = NS::make<QVRolloverTextStorage>();
    auto manager = NS::make<NS::LayoutManager>();
    auto container = NS::make<NS::TextContainer>(NS::makeSize(w - 32, 1e7));
    container->setWidthTracksTextView(true);
    manager->addTextContainer(container);
    storage->addLayoutManager(manager);
    m_storage = storage;
    m_detailsTextView = NS::make<FWMInspectorTextView>(NS::makeRect(0, 0, w - 32, 10), container);
    m_detailsTextView->setEditable(false);
    m_detailsTextView->setSelectable(true);
    m_detailsTextView->setDrawsBackground(false);
    m_detailsTextView->setAutoresizingMask(NS::ViewWidthSizable);
    m_scrollView = NS::make<FWMInspectorScrollView>(NS::makeRect(24, 2, w - 32, 0));
    m_scrollView->setDrawsBackground(false);
    m_scrollView->setDocumentView(m_detailsTextView);
    m_scrollView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    m_scrollView->setHasHorizontalScroller(false);
    m_sectionView->addSubview(m_scrollView);
    m_scrollView->setHidden(true);
    setView(m_sectionView);
}

void FWMConnectionInspectorSectionViewController::setHotkey(const QString& hotkey)
{
    m_hotkey = hotkey;
    m_hotkeyTextField->setStringValue(hotkey);
}

void FWMConnectionInspectorSectionViewController::setData(const NS::Ref<FWMConncetionInspectorSectionData>& data)
{
    m_data = data;
    m_sectionHeaderTextField->setStringValue(data ? data->sectionTitle()->string() : QString());
    m_disclosureButton->setToolTip(m_sectionHeaderTextField->stringValue());
}

double FWMConnectionInspectorSectionViewController::textHeight() const
{
    NS::LayoutManager* manager = m_detailsTextView->layoutManager().get();
    NS::TextContainer* container = m_detailsTextView->textContainer().get();
    if (!manager || !container)
        return 0;
    manager->ensureLayoutForTextContainer(container);
    return manager->boundingRectForGlyphRange(manager->glyphRangeForTextContainer(container), container).size.height;
}

double FWMConnectionInspectorSectionViewController::height()
{
    if (m_disclosureButton->state() != NS::ControlStateValueOn)
        return minimalHeight();
    const double T = textHeight();
    const double h = std::min(T, m_maximalHeight);
    const NS::Rect view = m_sectionView->frame();
    m_scrollView->setFrame(NS::makeRect(24, view.size.height - h - 32 + 2, m_scrollView->frame().size.width, h));
    const bool scrolls = T > m_maximalHeight;
    m_scrollView->setHasVerticalScroller(scrolls);
    m_scrollView->setVerticalScrollElasticity(scrolls ? NS::ScrollElasticity::Automatic : NS::ScrollElasticity::None);
    m_scrollView->setHasHorizontalScroller(false);
    m_scrollView->setHorizontalScrollElasticity(NS::ScrollElasticity::None);
    m_detailsTextView->setFrameSize(NS::makeSize(m_scrollView->frame().size.width, std::max(T, h)));
    return minimalHeight() + h + 4;
}

void FWMConnectionInspectorSectionViewController::setDelegate(FWMConnectionInspectorSectionDelegate* delegate)
{
    m_delegate = delegate;
    m_disclosureButton->setTarget(self());
}

NS::ActionHandler FWMConnectionInspectorSectionViewController::actionHandler(const QString& action)
{
    if (action == u"collapseView:")
        return NS::bindAction(this, &FWMConnectionInspectorSectionViewController::collapseView);
    return NS::ViewController::actionHandler(action);
}

bool FWMConnectionInspectorSectionViewController::isCollapsed() const
{
    return m_disclosureButton->state() == NS::ControlStateValueOn;
}

void FWMConnectionInspectorSectionViewController::setCollapsed(bool open)
{
    m_disclosureButton->setState(open ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    m_scrollView->setHidden(!open);
}

void FWMConnectionInspectorSectionViewController::collapse()
{
    m_disclosureButton->setState(m_disclosureButton->state() == NS::ControlStateValueOn ? NS::ControlStateValueOff
                                                                                        : NS::ControlStateValueOn);
    collapseView(self());
}

void FWMConnectionInspectorSectionViewController::collapseView(const NS::ObjectRef&)
{
    m_disclosureButton->setNeedsDisplay(true);
    const bool open = m_disclosureButton->state() == NS::ControlStateValueOn;
    if (m_scrollView->isHidden()) {
        // Opening: the text shows before the panel grows.
        if (open)
            m_scrollView->setHidden(false);
        if (m_delegate)
            m_delegate->willCollapseSection(open, m_sectionView.get());
    } else {
        // Closing: the text stays while the panel shrinks.
        if (m_delegate)
            m_delegate->willCollapseSection(open, m_sectionView.get());
        if (!open)
            m_scrollView->setHidden(true);
    }
}

// --- panel background ---

FWMConnectionInspectorContentView::FWMConnectionInspectorContentView(const NS::Rect& frame) : NS::View(frame) {}

void FWMConnectionInspectorContentView::drawRect(const NS::Rect&)
{
    const NS::Rect b = bounds();
    FWMWhite(0.22)->setFill();
    NS::BezierPath::bezierPathWithRoundedRect(b, 8, 8)->fill();
    const bool active = FWMWindowIsActive(this);
    auto gradient = NS::Gradient::gradientWithColors(
        {active ? FWMWhite(64.0 / 255) : FWMWhite(32.0 / 255), active ? FWMWhite(42.0 / 255) : FWMWhite(32.0 / 255)},
        {0.0, b.size.height > 0 ? 48.0 / b.size.height : 1.0});
    gradient->drawInBezierPath(*NS::BezierPath::bezierPathWithRoundedRect(NS::NSInsetRect(b, 1, 1), 8, 8), 270);
}

FWMMoveableClickThroughTextView::FWMMoveableClickThroughTextView(const NS::Rect& frame) : NS::TextView(frame)
{
    setEditable(false);
    setSelectable(false);
    setDrawsBackground(false);
}
