#pragma once
// The connection inspector: a borderless panel beside the monitor window that describes the connection
// list's selection. It follows the selection through a binding while it is visible, keeps its header and
// its three collapsible sections ("Process", "Server", "Connection Statistics") up to date as the model
// changes (one rebuild per burst, FWMConnectionInspectorContent), refreshes the activity ages every
// second while visible, grows and shrinks with its top edge fixed when a section opens or closes, and turns
// clicks on the tokens of its texts into search tokens of the monitor window. The monitor window's
// controller makes it, places it, shows and hides it and stores its section states. Main thread only; make
// it with create().

#include "FWMConnectionInspectorViews.h"
#include "FWMEventDelegationWindow.h"
#include "FWMInspectorHost.h"

#include "QVRolloverToken.h"

#include "appkit/WindowController.h"

#include <optional>
#include <vector>

class FWMConnctionInspectorData;
class FWMConnectionInspectorContent;
class FWMSummaryConnection;
namespace NS {
class Button;
class ImageView;
}

class FWMConnectionInspectorController : public NS::WindowController,
                                         public FWMEventDelegationWindowDelegate,
                                         public FWMConnectionInspectorSectionDelegate,
                                         public QVRolloverDelegate {
    NS_OBJECT(FWMConnectionInspectorController, NS::WindowController)
public:
    static constexpr double HeaderHeight = 48;
    static constexpr double MaximalTextHeight = 160;
    static constexpr double DefaultInspectorWidth = 320;

    FWMConnectionInspectorController();
    ~FWMConnectionInspectorController() override;
    static NS::Ref<FWMConnectionInspectorController> create();

    FWMEventDelegationWindow* panel() const { return m_panel.get(); }
    FWMConnectionInspectorContent* content() const { return m_content.get(); }
    const NS::Ref<FWMConnctionInspectorData>& data() const;
    const std::vector<NS::Ref<FWMConnectionInspectorSectionViewController>>& sections() const { return m_sectionsOrderings; }
    NS::Ref<FWMConnectionInspectorSectionViewController> section(const QString& title) const;

    // Binds the selection (when hidden) and orders the panel front.
    void show(const NS::ObjectRef& sender);
    void orderFront(const NS::ObjectRef& sender);
    // Binds the selection (when hidden), orders the panel just below `window` and rebuilds.
    void orderBelowWindow(NS::Window* window);
    // Unbinds, shows an empty summary and orders the panel out.
    void close();
    bool isVisible() const;
    double defaultInspectorWidth() const { return DefaultInspectorWidth; }

    // Title -> true for an open section. Unknown titles are ignored; nullopt opens every section.
    QVariantMap sectionStates() const;
    void setSectionStates(const std::optional<QVariantMap>& states);

    NS::Ref<FWMSummaryConnection> displaySummary() const;
    // Nothing when unchanged; nil shows a new empty summary. Rebuilds.
    void setDisplaySummary(const NS::Ref<FWMSummaryConnection>& summary);
    // The binding sets "displaySummary".
    void setValueForKey(const QVariant& value, const QString& key) override;
    QVariant valueForKey(const QString& key) const override;

    // The list's controller (an FWMConnectionsSelectionSource answering "selection"); not retained.
    void setConnectionViewController(const NS::ObjectRef& listController) { m_listController = listController; }
    NS::ObjectRef connectionViewController() const { return m_listController.lock(); }
    void setMainWindowController(FWMInspectorHost* host) { m_host = host; }
    FWMInspectorHost* mainWindowController() const { return m_host; }
    void setTokenAnimationTarget(const NS::Ref<NS::View>& view) { m_tokenAnimationTarget = view; }
    NS::Ref<NS::View> tokenAnimationTarget() const { return m_tokenAnimationTarget; }

    // --- event delegate ---
    bool processKeyDown(const NS::Ref<NS::Event>& event) override;
    bool processMouseDown(const NS::Ref<NS::Event>&) override { return false; }
    void modifiedFlagChanged(const NS::Ref<NS::Event>& event) override;
    // The panel's close command (its close button, Ctrl+W) and Esc close the inspector.
    std::optional<bool> performClose(const NS::ObjectRef& sender) override;
    bool closesWithEscape() const override { return true; }
    NS::Button* closeButton() const { return m_closeButton.get(); }

    // --- tokens ---
    void mouseClicked(const NS::Ref<NS::Event>& event, QVRolloverToken* token,
                      const NS::Ref<QVRolloverTokenSegmentData>& segment, NS::View* view) override;
    bool shouldHighlightToken(QVRolloverToken*, QVRolloverTokenContainerView*) override { return true; }

    // --- sections ---
    void willCollapseSection(bool open, NS::View* section) override;
    // Lays the sections out again: with a section view, the panel resizes (animated, top edge kept).
    void updateSectionLayouts(NS::View* section);
    int layoutCount() const { return m_layoutCount; }

private:
    void initViewsAndWindow();
    void createSections();
    void bindSelection();
    void unbindSelection();
    // Copies the section texts and header into the views; true when a text changed.
    bool syncViews();
    void configureTokens();
    void contentRebuilt(bool changed);
    void updateData();
    void resizeWindowAnimated(NS::Rect frame, NS::View* section);
    NS::Rect constrainedToScreen(NS::Rect frame) const;

    NS::Ref<FWMEventDelegationWindow> m_panel;
    NS::Ref<FWMConnectionInspectorContent> m_content;
    NS::Ref<FWMConnectionInspectorContentView> m_contentView;
    NS::Ref<FWMConnectionInspectorHeaderView> m_headerView;
    NS::Ref<NS::ImageView> m_headerIconView;
    NS::Ref<NS::Button> m_closeButton;
    NS::Ref<FWMMoveableClickThroughTextView> m_headerAppNameView, m_headerDetailsView;
    std::vector<NS::Ref<FWMConnectionInspectorSectionViewController>> m_sectionsOrderings;
    NS::Ref<NS::Window> m_flyingTokenWindow;
    NS::Ref<NS::ImageView> m_flyingTokenImageView;
    NS::Ref<NS::View> m_tokenAnimationTarget;
    NS::Weak<NS::Object> m_listController;
    FWMInspectorHost* m_host = nullptr;
    std::vector<NS::Ref<NS::AttributedString>> m_shownTexts; // what each section's text view shows
    bool m_bound = false;
    int m_layoutCount = 0;
};
