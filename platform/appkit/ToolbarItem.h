#pragma once
// A toolbar item: an identifier, a label (and the palette's label), a tool tip, a tag, an image or a view
// (with minimum and maximum sizes), and an action sent to its target (nil: the first responder that
// handles it) when clicked. Items of the standard identifiers are spaces and separators.

#include "appkit/Geometry.h"
#include "appkit/Responder.h"
#include "foundation/Object.h"

#include <QString>

namespace NS {

class Image;
class Toolbar;
class View;

inline const QString ToolbarSeparatorItemIdentifier = QStringLiteral("NSToolbarSeparatorItem");
inline const QString ToolbarSpaceItemIdentifier = QStringLiteral("NSToolbarSpaceItem");
inline const QString ToolbarFlexibleSpaceItemIdentifier = QStringLiteral("NSToolbarFlexibleSpaceItem");

enum class ToolbarItemVisibilityPriority : long { Standard = 0, Low = -1000, High = 1000, User = 2000 };

class ToolbarItem : public Object, public ValidatedUserInterfaceItem {
    NS_OBJECT(ToolbarItem, Object)
public:
    ToolbarItem() = default;
    explicit ToolbarItem(const QString& identifier);

    QString itemIdentifier() const { return m_identifier; }
    Toolbar* toolbar() const { return m_toolbar; }
    void setToolbar(Toolbar* toolbar) { m_toolbar = toolbar; }
    QString label() const { return m_label; }
    // Setters that change nothing leave the toolbar as it is (validation sets the same texts again and again).
    void setLabel(const QString& s);
    QString paletteLabel() const { return m_paletteLabel.isEmpty() ? m_label : m_paletteLabel; }
    void setPaletteLabel(const QString& s) { m_paletteLabel = s; }
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& s) { m_toolTip = s; }
    long tag() const override { return m_tag; }
    void setTag(long tag) { m_tag = tag; }
    Ref<Image> image() const { return m_image; }
    void setImage(const Ref<Image>& image);
    QString action() const override { return m_action; }
    void setAction(const QString& action) { m_action = action; }
    ObjectRef target() const { return m_target.lock(); } // not retained
    void setTarget(const ObjectRef& target) { m_target = target; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on);
    Ref<View> view() const { return m_view; }
    void setView(const Ref<View>& view);
    Size minSize() const { return m_minSize; }
    void setMinSize(Size s) { m_minSize = s; changed(); }
    Size maxSize() const { return m_maxSize; }
    void setMaxSize(Size s) { m_maxSize = s; changed(); }
    ToolbarItemVisibilityPriority visibilityPriority() const { return m_priority; }
    void setVisibilityPriority(ToolbarItemVisibilityPriority p) { m_priority = p; }
    bool autovalidates() const { return m_autovalidates; }
    void setAutovalidates(bool on) { m_autovalidates = on; }
    // Enables an action item when a responder takes its action and agrees: its validateToolbarItem, else
    // its validateUserInterfaceItem (items with a view stay as they are).
    virtual void validate();
    bool isSpace() const;

    ObjectRef copy() const override;

private:
    void changed();
    QString m_identifier, m_label, m_paletteLabel, m_toolTip, m_action;
    long m_tag = 0;
    Ref<Image> m_image;
    Ref<View> m_view;
    Weak<Object> m_target;
    Toolbar* m_toolbar = nullptr;
    bool m_enabled = true, m_autovalidates = true;
    Size m_minSize{0, 0}, m_maxSize{0, 0};
    ToolbarItemVisibilityPriority m_priority = ToolbarItemVisibilityPriority::Standard;
};

} // namespace NS
