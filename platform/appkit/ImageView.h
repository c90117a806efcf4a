#pragma once
// Image views: a control with an ImageCell (see there) showing one image.

#include "appkit/Control.h"
#include "appkit/ImageCell.h"

namespace NS {

class ImageView : public Control {
    NS_OBJECT(ImageView, Control)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    ImageView();
    explicit ImageView(const Rect& frame);
    static Ref<ImageView> imageViewWithImage(const Ref<Image>& image);

    Ref<Cell> makeCell() const override { return make<ImageCell>(); }
    Ref<ImageCell> imageCell() const { return std::dynamic_pointer_cast<ImageCell>(cell()); }
    Ref<Image> image() const { return cell()->image(); }
    void setImage(const Ref<Image>& image);
    ImageScaling imageScaling() const { return imageCell()->imageScaling(); }
    void setImageScaling(ImageScaling s) { imageCell()->setImageScaling(s); }
    ImageAlignment imageAlignment() const { return imageCell()->imageAlignment(); }
    void setImageAlignment(ImageAlignment a) { imageCell()->setImageAlignment(a); }
    ImageFrameStyle imageFrameStyle() const { return imageCell()->imageFrameStyle(); }
    void setImageFrameStyle(ImageFrameStyle s) { imageCell()->setImageFrameStyle(s); }
    bool isEditable() const { return m_editable; }
    void setEditable(bool on) { m_editable = on; }
    bool animates() const { return m_animates; }
    void setAnimates(bool on) { m_animates = on; }
    bool acceptsFirstResponder() override { return false; }
    bool isFlipped() const override { return false; }

private:
    bool m_editable = false, m_animates = true;
};

} // namespace NS
