#pragma once
// The rules window's sidebar outline. Clicks in it leave the keyboard focus in the rules table (it refuses
// first responder), except on rows whose delegate asks for it (a profile row being renamed keeps the focus
// after the edit). Its delegate may consume keys, supply a menu per row and check a title edited in place.
// A row's button (the round button of a profile row) takes the clicks on it.

#include "appkit/OutlineView.h"

class FWCOutlineView;

// What the sidebar's owner may answer beyond the outline delegate (nullopt: does not answer).
class FWCOutlineViewDelegate {
public:
    virtual ~FWCOutlineViewDelegate() = default;
    virtual std::optional<bool> shouldBecomeFirstResponderOnClickInRow(FWCOutlineView* outline, long row)
    {
        (void)outline, (void)row;
        return std::nullopt;
    }
    virtual std::optional<bool> consumesKeyDownEvent(FWCOutlineView* outline, const NS::Ref<NS::Event>& event)
    {
        (void)outline, (void)event;
        return std::nullopt;
    }
    virtual std::optional<NS::Ref<NS::Menu>> menuForItem(FWCOutlineView* outline, const QVariant& item, long row)
    {
        (void)outline, (void)item, (void)row;
        return std::nullopt;
    }
    // A title edited in place is about to be stored: the delegate may clean *value, or refuse it (and tell
    // the person why); a refused value leaves the row as it was.
    virtual std::optional<bool> shouldCommitEditedValue(FWCOutlineView* outline, QVariant* value, const QVariant& item)
    {
        (void)outline, (void)value, (void)item;
        return std::nullopt;
    }
};

class FWCOutlineView : public NS::OutlineView {
    NS_OBJECT(FWCOutlineView, NS::OutlineView)
public:
    FWCOutlineView();
    explicit FWCOutlineView(const NS::Rect& frame);

    void makeFirstResponderRegardless();
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void keyDown(const NS::Ref<NS::Event>& event) override;
    NS::Ref<NS::Menu> menuForEvent(const NS::Ref<NS::Event>& event) override;
    void textDidEndEditing(const NS::Notification& note) override;

protected:
    bool setDataSourceValue(const QVariant& value, NS::TableColumn* column, long row) override;
    // A press on a row's button (a profile's popover button) lets the button track the mouse; it acts when
    // released over it. The rest of the row is the outline's.
    bool handleMouseDownInCell(long column, long row, const NS::Point& point, const NS::Ref<NS::Event>& event) override;

private:
    FWCOutlineViewDelegate* sidebarDelegate() const;
};
