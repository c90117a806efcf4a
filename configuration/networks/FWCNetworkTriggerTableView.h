#pragma once
// The list of networks in the profile popover.
//
// FWCNetworkTriggerTableView: a transparent one-column table without selection highlight. Faded lines
// separate the rows (half a point thick on a high-resolution screen); a rounded outline can draw attention
// to one row and fades out over two seconds on the process clock; the Delete key goes to the delegate first,
// and the Edit menu's Delete becomes that key. A click acts even while the popover's window is inactive but
// does not take the keyboard focus (the popover gives it). Each row's cell gets the whole row.
//
// FWCNetworkTriggerCell: one row: the interface icon, the network name (edited in place, over the name
// only), the last-joined text, the compass of the current network, and two round buttons (forget on the
// left, tag 1; details on the right, tag 2) drawn only while the pointer is over the row and never in a drag
// image. Mouse clicks hit the buttons, and a click into the name starts editing it.

#include "FWCNetworkTrigger.h"

#include "QVSourceListCell.h"
#include "QVTableMouseTracking.h"

#include <optional>

class FWCNetworkTriggerTableView;

class FWCNetworkTriggerTableViewDelegate : public NS::TableViewDelegate {
public:
    // YES when the delegate has handled the key.
    virtual std::optional<bool> didProcessKeyDownEvent(FWCNetworkTriggerTableView* table, const NS::Ref<NS::Event>& event)
    {
        (void)table, (void)event;
        return std::nullopt;
    }
};

// The name part of a row: drawn and edited on the window's background.
class FWCNetworkTriggerTextFieldCell : public NS::TextFieldCell {
    NS_OBJECT(FWCNetworkTriggerTextFieldCell, NS::TextFieldCell)
public:
    FWCNetworkTriggerTextFieldCell();
    NS::ObjectRef copy() const override { return NS::make<FWCNetworkTriggerTextFieldCell>(*this); }
    // The background behind a name being edited: the frame grown by 2 left and above, 1 right, 2 below.
    static NS::Rect editingBackgroundRect(const NS::Rect& frame);
    void drawForEditingWithFrame(const NS::Rect& frame);
};

class FWCNetworkTriggerCell : public QVTextAndButtonCell {
    NS_OBJECT(FWCNetworkTriggerCell, QVTextAndButtonCell)
public:
    static constexpr long ForgetButtonTag = 1;
    static constexpr long InfoButtonTag = 2;

    FWCNetworkTriggerCell();
    FWCNetworkTriggerCell(const FWCNetworkTriggerCell& other);
    NS::ObjectRef copy() const override { return NS::make<FWCNetworkTriggerCell>(*this); }

    void setObjectValue(const QVariant& value) override;
    // The network's name, as shown and as the name's editor starts with.
    QString stringValue() const override;
    NS::Ref<FWCNetworkTrigger> networkTrigger() const;
    NS::Ref<FWCNetworkTriggerTextFieldCell> nameCell() const { return m_nameCell; }

    bool isCurrentNetwork() const { return m_isCurrentNetwork; }
    void setIsCurrentNetwork(bool on) { m_isCurrentNetwork = on; }
    bool isBeingDragged() const { return m_isBeingDragged; }
    void setIsBeingDragged(bool on) { m_isBeingDragged = on; }
    QString forgetNetworkAction() const;
    void setForgetNetworkAction(const QString& action);
    QString infoAction() const;
    void setInfoAction(const QString& action);

    // "Last joined: <date>" (medium date, short time, relative), or "Never joined".
    QString lastTriggeredString() const;

    // --- layout (x is the row's left edge; the text columns are measured from the table's origin) -------
    static NS::Rect forgetButtonFrame(const NS::Rect& cellFrame);
    static NS::Rect infoButtonFrame(const NS::Rect& cellFrame);
    static NS::Rect iconFrame(const NS::Rect& cellFrame);
    static NS::Rect nameFrame(const NS::Rect& cellFrame, double nameHeight, bool currentNetwork);
    static NS::Rect compassFrame(const NS::Rect& nameFrame);
    static NS::Rect lastJoinedFrame(const NS::Rect& cellFrame, double nameHeight);
    double nameHeight() const;

    NS::Rect frameForButtonCell(NS::ButtonCell& button, const NS::Rect& cellFrame) override;
    bool doesHitTestForButtonsOnly() const override { return true; }
    unsigned hitTestForEvent(const NS::Ref<NS::Event>& event, const NS::Rect& cellFrame, NS::View* controlView) override;
    // The name's frame: the name is edited there and nowhere else in the row.
    NS::Rect titleRectForBounds(const NS::Rect& cellFrame) const override;
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    void drawForEditingWithFrame(const NS::Rect& cellFrame);

private:
    void commonInit();
    NS::Ref<FWCNetworkTriggerTextFieldCell> m_nameCell;
    bool m_isCurrentNetwork = false;
    bool m_isBeingDragged = false;
};

class FWCNetworkTriggerTableView : public QVMouseTrackingTableView {
    NS_OBJECT(FWCNetworkTriggerTableView, QVMouseTrackingTableView)
public:
    static constexpr long NotFound = -1;
    static constexpr double HighlightDuration = 2.0;

    explicit FWCNetworkTriggerTableView(const NS::Rect& frame = NS::ZeroRect);
    ~FWCNetworkTriggerTableView() override;

    FWCNetworkTriggerTableViewDelegate* triggerDelegate() const;

    bool acceptsFirstMouse(const NS::Ref<NS::Event>&) override { return true; }
    // A click does not give the table the keyboard; its popover does (takeKeyboard), so that the Delete key
    // reaches the list. A name edited in place hands the keyboard back to the table when the edit ends.
    bool acceptsFirstResponder() override { return m_takesKeyboardFromOwner; }
    // Its popover's window takes the keyboard on a click in the list, so that the Delete key reaches it.
    bool needsPanelToBecomeKey() const override { return true; }
    void takeKeyboard();
    void textDidEndEditing(const NS::Notification& note) override;
    std::optional<bool> textDoCommandBySelector(NS::Text* text, const QString& command) override;
    void keyDown(const NS::Ref<NS::Event>& event) override;
    // The Edit menu's Delete: the Delete key at the mouse location, now.
    void deleteAction();

    // --- the fading outline --------------------------------------------------------------------------------
    // Outlines the row for two seconds; NotFound is ignored.
    void highlightRow(long row);
    long highlightedRow() const { return m_highlightedRow; }
    // The outline's strength now: 1 just after highlightRow, 0 two seconds later; 0 without a row.
    double highlightAlpha() const;

    // --- separators ------------------------------------------------------------------------------------------
    // Positions of the lines between rows that fall in the clip rect (none with fewer than two rows).
    std::vector<double> separatorPositions(const NS::Rect& clipRect) const;
    double separatorThickness() const;

    void drawBackgroundInClipRect(const NS::Rect& clipRect) override;
    void highlightSelectionInClipRect(const NS::Rect&) override {}
    void drawGridInClipRect(const NS::Rect& clipRect) override;
    void drawRow(long row, const NS::Rect& clipRect) override;
    void viewWillMoveToSuperview(NS::View* superview) override;

protected:
    // The cell gets the whole row, less the spacing below it.
    NS::Rect cellFrameInsideColumn(long column, long row, const NS::Rect& frame) const override;
    // A press on a row's round button selects the row (the buttons act on the selected network) and lets the
    // button track the mouse; released over the button, it sends its action. A press elsewhere in the row is
    // the table's.
    bool handleMouseDownInCell(long column, long row, const NS::Point&, const NS::Ref<NS::Event>& event) override;

private:
    void redrawForHighlight();
    long m_highlightedRow = NotFound;
    double m_highlightTime = 0;
    bool m_takesKeyboardFromOwner = false;
};
