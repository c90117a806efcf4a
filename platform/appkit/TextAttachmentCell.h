#pragma once
// The cell that stands for a text attachment in laid-out text: it says how much room the attachment takes
// (cellSize, sitting on the baseline lowered by cellBaselineOffset's y) and draws it in that frame. The
// default cell shows its attachment's image.

#include "appkit/Cell.h"

namespace NS {

class TextAttachment;

class TextAttachmentCell : public Cell {
    NS_OBJECT(TextAttachmentCell, Cell)
public:
    TextAttachmentCell() = default;

    // Not retained (the attachment retains its cell).
    Ref<TextAttachment> attachment() const { return m_attachment.lock(); }
    void setAttachment(const Ref<TextAttachment>& attachment) { m_attachment = attachment; }

    Size cellSize() const override;
    // The offset of the cell's bottom from the baseline (negative: below it).
    virtual Point cellBaselineOffset() const { return ZeroPoint; }
    void drawWithFrame(const Rect& cellFrame, View* controlView) override;
    // Whether a click in the cell should be tracked by the cell (the text view asks before selecting).
    virtual bool wantsToTrackMouse() const { return true; }

private:
    Weak<TextAttachment> m_attachment;
};

} // namespace NS
