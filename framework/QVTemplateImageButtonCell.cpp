#include "QVTemplateImageButtonCell.h"

NS_DEFINE_CLASS(QVTemplateImageButtonCell, 0)

QVTemplateImageButtonCell::QVTemplateImageButtonCell() { setImageScaling(NS::ImageScaling::ProportionallyUpOrDown); }

QVTemplateImageButtonCell::QVTemplateImageButtonCell(const NS::Ref<NS::Image>& image) : NS::ButtonCell(image)
{
    setImageScaling(NS::ImageScaling::ProportionallyUpOrDown);
}

void QVTemplateImageButtonCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    setBackgroundStyle(isHighlighted() ? NS::BackgroundStyle::Light : NS::BackgroundStyle::Raised);
    NS::ButtonCell::drawWithFrame(cellFrame, controlView);
}
