#pragma once
// A button cell for template images: scales its image proportionally up or down, and draws it embossed
// (raised background) normally and plain (light background) while pressed.

#include "appkit/ButtonCell.h"

class QVTemplateImageButtonCell : public NS::ButtonCell {
    NS_OBJECT(QVTemplateImageButtonCell, NS::ButtonCell)
public:
    QVTemplateImageButtonCell();
    explicit QVTemplateImageButtonCell(const NS::Ref<NS::Image>& image);
    explicit QVTemplateImageButtonCell(const NS::ButtonCell& other) : NS::ButtonCell(other) {}
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<QVTemplateImageButtonCell>(*this); }
};
