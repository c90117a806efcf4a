#pragma once
// Toolbars described by a property-list file instead of code.
//
// The file (a dictionary): "toolbarIdentifier", "displayMode" ("NSToolbarDisplayModeIconAndLabel",
// "NSToolbarDisplayModeIconOnly", "NSToolbarDisplayModeLabelOnly"; anything else the default mode),
// "itemInfoByIdentifier" (identifier -> item entry), "allowedItemIdentifiers", "defaultItemIdentifiers",
// "selectableItemIdentifiers" (the standard items by their names, e.g. "NSToolbarSeparatorItemIdentifier"),
// "hideToolbarButton". An item entry: "label", "paletteLabel", "toolTip" (localized), "tag", "action",
// "imageName", "largeImageName", "smallImageName", and "view": {"class", "placeholderString" (localized),
// "setDelegate", "sendsSearchStringImmediately", "menu" {"action", "itemTitles" (localized; "" is a
// separator), "keyEquivalents"}, "binding" {"name", "keyPath"}, "minSize", "maxSize"}.
//
// QVToolbarDelegate reads the file, localizes its texts, makes a QVToolbar for a window and builds the items
// on demand. The window's delegate is the target of the items' actions (when it handles them) and the
// object their views are bound to; it hears the toolbar's item and visibility events by implementing
// QVToolbarWindowEvents. A text field bound to a value is emptied when its item leaves the visible toolbar
// (hidden or removed), so a search filter does not stay in force unseen.

#include "appkit/Button.h"
#include "appkit/Nib.h"
#include "appkit/Toolbar.h"
#include "appkit/ToolbarItem.h"

#include "QVNibLocalization.h"

namespace NS {
class Window;
class WindowController;
}

inline const QString QVToolbarVisibilityDidChangeNotification = QStringLiteral("QVToolbarVisibilityDidChangeNotification");
// Standard items the layer's toolbar does not show but a file may name.
inline const QString QVToolbarShowFontsItemIdentifier = QStringLiteral("NSToolbarShowFontsItem");
inline const QString QVToolbarShowColorsItemIdentifier = QStringLiteral("NSToolbarShowColorsItem");
inline const QString QVToolbarPrintItemIdentifier = QStringLiteral("NSToolbarPrintItem");
inline const QString QVToolbarCustomizeToolbarItemIdentifier = QStringLiteral("NSToolbarCustomizeToolbarItem");

// What a window's delegate may hear of its toolbar.
class QVToolbarWindowEvents {
public:
    virtual ~QVToolbarWindowEvents() = default;
    virtual void toolbarWillAddItem(const NS::Notification& note) { (void)note; }
    virtual void toolbarDidRemoveItem(const NS::Notification& note) { (void)note; }
    virtual void toolbarVisibilityDidChange(const NS::Notification& note) { (void)note; }
};

// Empties the bound value of the item's view when it is an editable text field bound to a value.
void QVToolbarItemResignVisible(NS::ToolbarItem& item);
// The first visible item / any item with the identifier; nil when none.
NS::Ref<NS::ToolbarItem> QVToolbarVisibleItemWithIdentifier(NS::Toolbar& toolbar, const QString& identifier);
NS::Ref<NS::ToolbarItem> QVToolbarItemWithIdentifier(NS::Toolbar& toolbar, const QString& identifier);

class QVToolbar : public NS::Toolbar {
    NS_OBJECT(QVToolbar, NS::Toolbar)
public:
    using NS::Toolbar::Toolbar;
    ~QVToolbar() override;
    // On hiding, the visible items resign; every change posts QVToolbarVisibilityDidChangeNotification and
    // tells the delegate (when it implements QVToolbarWindowEvents).
    void setVisible(bool on) override;
    // The file delegate is kept alive by its toolbar (the toolbar's delegate reference is weak).
    void keepFileDelegate(const NS::Ref<NS::Object>& delegate) { m_fileDelegate = delegate; }

private:
    NS::Ref<NS::Object> m_fileDelegate;
};

class QVToolbarDelegate : public NS::Object, public NS::ToolbarDelegate, public NS::NibAwaking, public QVLocalizing {
    NS_OBJECT(QVToolbarDelegate, NS::Object)
public:
    QVToolbarDelegate() = default;
    // Reads the file; a delegate without items when it cannot be read (see lastError).
    static NS::Ref<QVToolbarDelegate> delegateWithContentsOfFile(const QString& path);
    // The same from the file's dictionary, for a window whose interface is made in code.
    static NS::Ref<QVToolbarDelegate> delegateWithConfiguration(const QVariantMap& configuration);
    QString lastError() const { return m_error; }

    // Not retained. With a window controller, awakeFromNib reads "<nib name>.toolbar" beside the window's nib,
    // localizes it with the nib's table and attaches the toolbar to the controller's window.
    NS::Ref<NS::WindowController> windowController() const { return m_windowController.lock(); }
    void setWindowController(const NS::Ref<NS::WindowController>& controller) { m_windowController = controller; }
    void awakeFromNib() override;
    // Localizes the entries only without a window controller (awakeFromNib does it otherwise).
    void localizeWithTable(const QString& table, const NS::Ref<NS::Bundle>& bundle) override;
    void localizeEntries(const QString& table, const NS::Ref<NS::Bundle>& bundle);

    void attachToWindow(const NS::Ref<NS::Window>& window);

    QString toolbarIdentifier() const { return m_identifier; }
    NS::ToolbarDisplayMode displayMode() const { return m_displayMode; }
    bool hidesToolbarButton() const { return m_hideToolbarButton; }
    // The item of an identifier for a window (nil without an entry).
    NS::Ref<NS::ToolbarItem> makeItem(const QString& identifier, NS::Window* window);

    // --- the toolbar's delegate ---
    std::optional<NS::Ref<NS::ToolbarItem>> itemForItemIdentifier(NS::Toolbar* toolbar, const QString& identifier,
                                                                  bool willBeInsertedIntoToolbar) override;
    std::optional<QStringList> defaultItemIdentifiers(NS::Toolbar*) override { return m_default; }
    std::optional<QStringList> allowedItemIdentifiers(NS::Toolbar*) override { return m_allowed; }
    std::optional<QStringList> selectableItemIdentifiers(NS::Toolbar*) override { return m_selectable; }
    void toolbarWillAddItem(const NS::Notification& note) override;
    void toolbarDidRemoveItem(const NS::Notification& note) override;
    void toolbarVisibilityDidChange(const NS::Notification& note);

private:
    bool loadConfiguration(const QString& path);
    void loadConfiguration(const QVariantMap& file);
    QVToolbarWindowEvents* windowEvents() const;

    NS::Weak<NS::WindowController> m_windowController;
    QString m_identifier;
    QVariantMap m_itemInfo;
    QStringList m_allowed, m_default, m_selectable;
    NS::Weak<NS::Window> m_window;
    NS::ToolbarDisplayMode m_displayMode = NS::ToolbarDisplayMode::Default;
    bool m_hideToolbarButton = false;
    QString m_error;
    NS::Ref<NS::Object> m_pendingAttach; // keeps the delegate until its deferred attachment
};

// A borderless image button for toolbar views: acts on mouse down, and shows its small image at the small
// control size and its large image otherwise (when both are set).
class QVMouseDownToolbarButton : public NS::Button {
    NS_OBJECT(QVMouseDownToolbarButton, NS::Button)
public:
    QVMouseDownToolbarButton();
    explicit QVMouseDownToolbarButton(const NS::Rect& frame);
    NS::Ref<NS::Image> smallImage() const { return m_small; }
    void setSmallImage(const NS::Ref<NS::Image>& image) { m_small = image; }
    NS::Ref<NS::Image> largeImage() const { return m_large; }
    void setLargeImage(const NS::Ref<NS::Image>& image) { m_large = image; }
    void setControlSize(NS::ControlSize size) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;

private:
    void setUp();
    NS::Ref<NS::Image> m_small, m_large;
};
