#include "FWMConnectionInspectorController.h"

#include "FWMConnctionInspectorData.h"
#include "FWMConnectionInspectorContent.h"
#include "FWMConnectionInspectorSections.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficGraphWidgets.h"

#include "QVLocalizedString.h"
#include "QVRolloverTokenContainerView.h"
#include "QVRolloverTokenExtensions.h"

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/StringDrawing.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/Screen.h"
#include "appkit/TextStorage.h"
#include "appkit/Window.h"

NS_DEFINE_CLASS(FWMConnectionInspectorController, 0)

namespace {
const QString kDisplaySummaryKey = QStringLiteral("displaySummary");
constexpr uint64_t kCommandKeyMask = 0x100000;
} // namespace

FWMConnectionInspectorController::FWMConnectionInspectorController()
    : m_content(NS::make<FWMConnectionInspectorContent>())
{
    initViewsAndWindow();
    createSections();
}

FWMConnectionInspectorController::~FWMConnectionInspectorController()
{
    if (m_bound)
        NS::unbind(this, kDisplaySummaryKey);
    for (const auto& s : m_sectionsOrderings)
        s->setDelegate(nullptr);
}

NS::Ref<FWMConnectionInspectorController> FWMConnectionInspectorController::create()
{
    auto controller = NS::make<FWMConnectionInspectorController>();
    controller->m_panel->setEventDelegate(controller);
    for (const auto& s : controller->m_sectionsOrderings)
        s->setDelegate(controller.get());
    const QStringList titles = FWMConnectionInspectorContent::sectionTitles();
    for (size_t i = 0; i < controller->m_sectionsOrderings.size(); ++i)
        controller->m_content->setTokenView(titles.at(qsizetype(i)), controller->m_sectionsOrderings[i]->detailsTextView());
    NS::Weak<NS::Object> weak = controller;
    controller->m_content->setRebuildHandler([weak](bool changed) {
        if (auto strong = std::static_pointer_cast<FWMConnectionInspectorController>(weak.lock()))
            strong->contentRebuilt(changed);
    });
    controller->updateData();
    return controller;
}

const NS::Ref<FWMConnctionInspectorData>& FWMConnectionInspectorController::data() const { return m_content->data(); }

void FWMConnectionInspectorController::initViewsAndWindow()
{
    m_panel = NS::make<FWMEventDelegationWindow>(NS::makeRect(300, 300, DefaultInspectorWidth, 400), NS::WindowStyleMaskBorderless);
    setWindow(m_panel);
    m_panel->setFrame(NS::makeRect(300, 300, DefaultInspectorWidth, 400), false);
    m_panel->setOpaque(false);
    m_panel->setBackgroundColor(NS::Color::clearColor());
    m_panel->setHasShadow(true);
    m_panel->setMovableByWindowBackground(true);
    m_panel->setAcceptsMouseMovedEvents(true);
    m_panel->setReleasedWhenClosed(false);
    m_contentView = NS::make<FWMConnectionInspectorContentView>(NS::makeRect(0, 0, DefaultInspectorWidth, 400));
    m_panel->setContentView(m_contentView);

    // The header: the icon, the process name and the details line in the top 48 points.
    m_headerView = NS::make<FWMConnectionInspectorHeaderView>(NS::makeRect(0, 400 - HeaderHeight, DefaultInspectorWidth, HeaderHeight));
    m_headerView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    m_headerIconView = NS::make<NS::ImageView>(NS::makeRect(18, 8, 32, 32));
    m_headerView->addSubview(m_headerIconView);
    m_headerAppNameView = NS::make<FWMMoveableClickThroughTextView>(NS::makeRect(58, 24, DefaultInspectorWidth - 68, 18));
    m_headerDetailsView = NS::make<FWMMoveableClickThroughTextView>(NS::makeRect(58, 6, DefaultInspectorWidth - 68, 16));
    m_headerView->addSubview(m_headerAppNameView);
    m_headerView->addSubview(m_headerDetailsView);
    // The panel's close button, at its top-left corner as on the monitor window's title bar.
    // One click closes the inspector, also while it is not the key window.
    m_closeButton = NS::make<FWMPreventWindowOrderingButton>(NS::makeRect(3, HeaderHeight - 17, 13, 13));
    m_closeButton->setButtonType(NS::ButtonType::MomentaryChange);
    m_closeButton->setBordered(false);
    m_closeButton->setImagePosition(NS::CellImagePosition::ImageOnly);
    m_closeButton->setTitle(QVLocalizedStringFromTable(QStringLiteral("Close"), QStringLiteral("ConnectionsWindow"))); // not drawn: names it
    m_closeButton->setImage(NS::Image::imageNamed(QStringLiteral("HUDWindowCloseButton")));
    m_closeButton->setAlternateImage(NS::Image::imageNamed(QStringLiteral("HUDWindowCloseButtonPressed")));
    m_closeButton->setAutoresizingMask(NS::ViewMaxXMargin | NS::ViewMinYMargin);
    m_closeButton->setAction(QStringLiteral("performClose:"));
    m_closeButton->setTarget(m_panel);
    m_headerView->addSubview(m_closeButton);
    m_contentView->addSubview(m_headerView);
}

void FWMConnectionInspectorController::createSections()
{
    const QStringList titles = FWMConnectionInspectorContent::sectionTitles();
    const NS::Rect f = m_panel->frame();
    const double height = HeaderHeight + titles.size() * FWMConnectionInspectorSectionViewController::minimalHeight();
    m_panel->setFrame(NS::makeRect(f.origin.x, f.origin.y, f.size.width, height), true);
    const double width = m_contentView->frame().size.width;
    double y = m_contentView->frame().size.height - HeaderHeight;
    FWMConnectionInspectorSections keys;
    for (qsizetype n = 0; n < titles.size(); ++n) {
        auto section = NS::make<FWMConnectionInspectorSectionViewController>(MaximalTextHeight);
        y -= FWMConnectionInspectorSectionViewController::minimalHeight();
        section->view()->setFrame(NS::makeRect(0, y, width, FWMConnectionInspectorSectionViewController::minimalHeight()));
        section->view()->setAutoresizingMask(NS::ViewNotSizable);
        auto data = FWMConncetionInspectorSectionData::sectionDataWithTitle(NS::AttributedString(QVLocalizedStringForKey(titles.at(n))));
        data->setSectionDetails(NS::AttributedString(QVLocalizedStringForKey(QStringLiteral("No information available"))));
        section->setData(data);
        section->setHotkey(keys.hotkey(int(n)));
        m_contentView->addSubview(section->view());
        m_sectionsOrderings.push_back(section);
        m_shownTexts.push_back(nullptr);
    }
}

NS::Ref<FWMConnectionInspectorSectionViewController> FWMConnectionInspectorController::section(const QString& title) const
{
    const qsizetype i = FWMConnectionInspectorContent::sectionTitles().indexOf(title);
    return i < 0 ? nullptr : m_sectionsOrderings.at(size_t(i));
}

// --- showing and hiding ---

bool FWMConnectionInspectorController::isVisible() const { return m_panel->isVisible(); }

void FWMConnectionInspectorController::bindSelection()
{
    if (m_panel->isVisible())
        return;
    m_content->setPanelVisible(true);
    if (const NS::ObjectRef list = m_listController.lock()) {
        NS::bind(self(), kDisplaySummaryKey, list, QStringLiteral("selection"));
        m_bound = true;
    }
}

void FWMConnectionInspectorController::unbindSelection()
{
    if (m_bound)
        NS::unbind(this, kDisplaySummaryKey);
    m_bound = false;
}

void FWMConnectionInspectorController::show(const NS::ObjectRef& sender) { orderFront(sender); }

void FWMConnectionInspectorController::orderFront(const NS::ObjectRef& sender)
{
    bindSelection();
    m_panel->orderFront(sender);
}

void FWMConnectionInspectorController::orderBelowWindow(NS::Window* window)
{
    bindSelection();
    if (window && window->isVisible()) {
        // Just below that window and above every other: the panel comes in, then the window in front of it.
        m_panel->orderFront(nullptr);
        window->orderFront(nullptr);
    } else
        m_panel->orderFront(nullptr);
    updateData();
}

void FWMConnectionInspectorController::close()
{
    if (m_panel->isVisible()) {
        unbindSelection();
        setDisplaySummary(nullptr);
    }
    // The refresh timer stops at its next tick.
    m_content->setPanelVisible(false);
    m_panel->orderOut(nullptr);
    NS::WindowController::close();
}

std::optional<bool> FWMConnectionInspectorController::performClose(const NS::ObjectRef&)
{
    close();
    return true;
}

// --- sections ---

QVariantMap FWMConnectionInspectorController::sectionStates() const
{
    QVariantMap states;
    const QStringList titles = FWMConnectionInspectorContent::sectionTitles();
    for (size_t i = 0; i < m_sectionsOrderings.size(); ++i)
        states.insert(titles.at(qsizetype(i)), m_sectionsOrderings[i]->isCollapsed());
    return states;
}

void FWMConnectionInspectorController::setSectionStates(const std::optional<QVariantMap>& states)
{
    const QStringList titles = FWMConnectionInspectorContent::sectionTitles();
    for (size_t i = 0; i < m_sectionsOrderings.size(); ++i) {
        const QString& title = titles.at(qsizetype(i));
        if (!states)
            m_sectionsOrderings[i]->setCollapsed(true);
        else if (states->contains(title))
            m_sectionsOrderings[i]->setCollapsed(states->value(title).toBool());
    }
    // The panel takes the size of its sections' new states.
    updateSectionLayouts(nullptr);
}

void FWMConnectionInspectorController::willCollapseSection(bool, NS::View* section) { updateSectionLayouts(section); }

NS::Rect FWMConnectionInspectorController::constrainedToScreen(NS::Rect frame) const
{
    const auto screens = NS::Screen::screens();
    if (screens.size() == 1) {
        const NS::Rect s = screens.front()->frame();
        if (frame.origin.y < s.origin.y)
            frame.origin.y = s.origin.y;
    }
    return frame;
}

void FWMConnectionInspectorController::updateSectionLayouts(NS::View* sectionView)
{
    ++m_layoutCount;
    double H = HeaderHeight;
    std::vector<double> heights;
    for (const auto& s : m_sectionsOrderings) {
        heights.push_back(s->height());
        H += heights.back();
    }
    const NS::Rect old = m_panel->frame();
    NS::Rect frame = old;
    frame.size.height = H;
    if (sectionView) {
        resizeWindowAnimated(frame, sectionView);
        return;
    }
    frame.origin.y = old.origin.y + (old.size.height - H);
    const double width = m_contentView->frame().size.width;
    double y = H - HeaderHeight;
    for (size_t i = 0; i < m_sectionsOrderings.size(); ++i) {
        y -= heights[i];
        const NS::Rect f = NS::makeRect(0, y, width, heights[i]);
        NS::View* v = m_sectionsOrderings[i]->view().get();
        if (v->frame() != f)
            v->setFrame(f);
    }
    frame = constrainedToScreen(frame);
    if (frame != m_panel->frame())
        m_panel->setFrame(frame, true, false);
}

void FWMConnectionInspectorController::resizeWindowAnimated(NS::Rect frame, NS::View* sectionView)
{
    for (const auto& s : m_sectionsOrderings)
        s->height();
    // Sections above the one that changes stay at the top, those below at the bottom.
    bool below = false;
    for (const auto& s : m_sectionsOrderings) {
        NS::View* v = s->view().get();
        if (v == sectionView) {
            v->setAutoresizingMask(NS::ViewHeightSizable);
            below = true;
        } else {
            v->setAutoresizingMask(below ? NS::ViewMaxYMargin : NS::ViewMinYMargin);
        }
    }
    frame.origin.y = frame.origin.y - (frame.size.height - m_panel->frame().size.height);
    frame = constrainedToScreen(frame);
    // The resize animation runs to its end before this returns.
    m_panel->setFrame(frame, true, true);
    for (const auto& s : m_sectionsOrderings)
        s->view()->setAutoresizingMask(NS::ViewNotSizable);
}

// --- content ---

NS::Ref<FWMSummaryConnection> FWMConnectionInspectorController::displaySummary() const { return m_content->displaySummary(); }

void FWMConnectionInspectorController::setDisplaySummary(const NS::Ref<FWMSummaryConnection>& summary)
{
    if (summary && summary == m_content->displaySummary())
        return;
    for (const auto& s : m_sectionsOrderings)
        s->detailsTextView()->setSelectedRange(NS::Range{0, 0});
    m_content->setDisplaySummary(summary); // rebuilds
    contentRebuilt(true);
}

void FWMConnectionInspectorController::setValueForKey(const QVariant& value, const QString& key)
{
    if (key == kDisplaySummaryKey) {
        setDisplaySummary(NS::unwrap<FWMSummaryConnection>(value));
        return;
    }
    NS::WindowController::setValueForKey(value, key);
}

QVariant FWMConnectionInspectorController::valueForKey(const QString& key) const
{
    if (key == kDisplaySummaryKey)
        return NS::wrap(m_content->displaySummary());
    return NS::WindowController::valueForKey(key);
}

void FWMConnectionInspectorController::updateData()
{
    contentRebuilt(m_content->updateData());
}

void FWMConnectionInspectorController::contentRebuilt(bool changed)
{
    configureTokens();
    const bool shown = syncViews();
    if (changed || shown)
        updateSectionLayouts(nullptr);
}

bool FWMConnectionInspectorController::syncViews()
{
    bool changed = false;
    const QStringList titles = FWMConnectionInspectorContent::sectionTitles();
    for (size_t i = 0; i < m_sectionsOrderings.size(); ++i) {
        FWMKeyedAttributedString* text = m_content->sectionText(titles.at(qsizetype(i)));
        if (!text)
            continue;
        const NS::AttributedString& now = *text->attributedString();
        if (m_shownTexts[i] && m_shownTexts[i]->isEqualToAttributedString(now))
            continue;
        m_shownTexts[i] = NS::make<NS::AttributedString>(now);
        if (auto storage = m_sectionsOrderings[i]->detailsTextView()->textStorage())
            storage->setAttributedString(now);
        m_sectionsOrderings[i]->detailsTextView()->setNeedsDisplay(true);
        changed = true;
    }
    // The header's texts, white on the dark plate: the name bold, the details smaller.
    const auto& header = m_content->data();
    auto showHeader = [](NS::TextView& view, const NS::Ref<NS::AttributedString>& text, const NS::Ref<NS::Font>& font) {
        NS::MutableAttributedString shown(text ? *text : NS::AttributedString());
        const NS::Range all{0, quint64(shown.string().size())};
        shown.addAttribute(NS::ForegroundColorAttributeName, NS::wrap(NS::Color::whiteColor()), all);
        shown.addAttribute(NS::FontAttributeName, NS::wrap(font), all);
        if (!view.textStorage()->attributedString()->isEqualToAttributedString(shown))
            view.textStorage()->setAttributedString(shown);
    };
    showHeader(*m_headerAppNameView, header->headerAppName(), NS::Font::boldSystemFontOfSize(13));
    showHeader(*m_headerDetailsView, header->headerDetails(), NS::Font::systemFontOfSize(11));
    if (!header->headerIcon().isNull()) {
        auto icon = NS::make<NS::Image>();
        icon->addRepresentation(NS::make<NS::BitmapImageRep>(header->headerIcon(), NS::makeSize(32, 32)));
        m_headerIconView->setImage(icon);
    } else {
        m_headerIconView->setImage(nullptr);
    }
    return changed;
}

void FWMConnectionInspectorController::configureTokens()
{
    const auto delegate = std::dynamic_pointer_cast<QVRolloverDelegate>(self());
    for (const QString& key : m_content->cachedTokenKeys()) {
        const NS::Ref<QVRolloverToken> token = m_content->cachedToken(key);
        if (!token)
            continue;
        if (token->tokenViewClass() != &FWMInspectorRolloverTokenCell::classInfo())
            token->setTokenViewClass(&FWMInspectorRolloverTokenCell::classInfo());
        token->setActionDelegate(delegate);
    }
}

// --- keys ---

bool FWMConnectionInspectorController::processKeyDown(const NS::Ref<NS::Event>& event)
{
    if (!event)
        return false;
    FWMConnectionInspectorSections keys;
    for (size_t i = 0; i < m_sectionsOrderings.size(); ++i)
        keys.setOpen(int(i), m_sectionsOrderings[i]->isCollapsed());
    int index = -1;
    const bool visible = m_panel->isVisible();
    if (!keys.processKeyDown(event->modifierFlags(), event->charactersIgnoringModifiers(), visible, &index) || index < 0 ||
        size_t(index) >= m_sectionsOrderings.size())
        return false;
    const auto& section = m_sectionsOrderings[size_t(index)];
    if (visible) {
        section->collapse();
    } else if (!section->isCollapsed()) {
        section->setCollapsed(true);
        updateSectionLayouts(nullptr);
    }
    return true;
}

void FWMConnectionInspectorController::modifiedFlagChanged(const NS::Ref<NS::Event>& event)
{
    if (event && m_content->setModifierFlags(event->modifierFlags()))
        syncViews();
}

// --- token clicks ---

void FWMConnectionInspectorController::mouseClicked(const NS::Ref<NS::Event>&, QVRolloverToken* token,
                                                   const NS::Ref<QVRolloverTokenSegmentData>& segment, NS::View* view)
{
    if (!token)
        return;
    if (!m_flyingTokenWindow) {
        m_flyingTokenWindow = NS::make<NS::Window>(NS::makeRect(0, 0, 100, 100), NS::WindowStyleMaskBorderless,
                                                   NS::BackingStoreType::Buffered, true);
        m_flyingTokenWindow->setOpaque(false);
        m_flyingTokenWindow->setBackgroundColor(NS::Color::clearColor());
        m_flyingTokenWindow->setLevel(NS::windowLevelForKey(13));
        m_flyingTokenWindow->setReleasedWhenClosed(false);
        m_flyingTokenImageView = NS::make<NS::ImageView>(NS::makeRect(0, 0, 100, 100));
        m_flyingTokenImageView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
        m_flyingTokenWindow->contentView()->addSubview(m_flyingTokenImageView);
    }
    NS::Rect start = NS::ZeroRect;
    if (segment) {
        m_flyingTokenImageView->setImage(token->imageForSegment(*segment));
        if (auto container = QVRolloverTokenExtensions::rolloverTokenContainerView(view))
            start = container->screenRectForSegement(*segment, *token, true);
    }
    m_flyingTokenWindow->setFrame(start, true);
    if (m_host)
        if (auto w = m_host->window())
            w->orderFront(nullptr);
    m_flyingTokenWindow->orderFrontRegardless();
    NS::Rect target = start;
    if (m_tokenAnimationTarget && m_tokenAnimationTarget->window()) {
        NS::View* t = m_tokenAnimationTarget.get();
        NS::Point p = t->superview() ? t->superview()->convertPointToView(t->frame().origin, nullptr) : t->frame().origin;
        p = t->window()->convertPointToScreen(p);
        target.origin = p;
    }
    // The flight runs to its end before the search changes.
    m_flyingTokenWindow->setFrame(target, true, true);
    if (m_host)
        m_host->appendSearchFieldTokenWithValue(token->tokenID());
    m_flyingTokenWindow->orderOut(nullptr);
    if (m_host)
        m_host->searchFieldAction(self());
}
