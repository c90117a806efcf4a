#pragma once
// Cells of the framework's tables.
//
// QVHighlightImageCell: an image cell drawn 1 point higher than its frame; in a selected row (dark
// background) it draws the image named like its own image with "H" appended, when there is one.
//
// QVSmallArrowPopUpButtonCell: a pop-up cell without bezel: its title (white on a dark background, else the
// control text colour, greyed while disabled), centred vertically, and, when shouldDrawArrows, the small
// arrows image "QVTablePopUpArrows" ("QVTablePopUpArrowsH" on a dark background) 2 points right of the
// title, which then leaves 10 points for them.
//
// QVTablePopUpCell: shows its arrows only while highlighted or tracking, and opens its menu only when its
// control view says the selected cell should track the mouse (in a QVTableView: the click went into the row
// that already was the only selected one). It tracks 2 points to the left of and 1 point above its frame.

#include "appkit/ImageCell.h"
#include "appkit/PopUpButtonCell.h"

class QVHighlightImageCell : public NS::ImageCell {
    NS_OBJECT(QVHighlightImageCell, NS::ImageCell)
public:
    using NS::ImageCell::ImageCell;
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<QVHighlightImageCell>(*this); }
};

class QVSmallArrowPopUpButtonCell : public NS::PopUpButtonCell {
    NS_OBJECT(QVSmallArrowPopUpButtonCell, NS::PopUpButtonCell)
public:
    using NS::PopUpButtonCell::PopUpButtonCell;
    virtual bool shouldDrawArrows() const { return true; }
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<QVSmallArrowPopUpButtonCell>(*this); }
};

class QVTablePopUpCell : public QVSmallArrowPopUpButtonCell {
    NS_OBJECT(QVTablePopUpCell, QVSmallArrowPopUpButtonCell)
public:
    using QVSmallArrowPopUpButtonCell::QVSmallArrowPopUpButtonCell;
    bool shouldDrawArrows() const override;
    bool trackMouse(const NS::Ref<NS::Event>& event, const NS::Rect& cellFrame, NS::View* controlView, bool untilMouseUp) override;
    bool isTrackingMouse() const { return m_isTrackingMouse; }
    NS::ObjectRef copy() const override { return NS::make<QVTablePopUpCell>(*this); }

private:
    bool m_isTrackingMouse = false;
};
