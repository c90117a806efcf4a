#include "QVClickThroughMatrix.h"

#include "appkit/Event.h"
#include "appkit/Font.h"

NS_DEFINE_CLASS(QVClickThroughMatrix, 0)

void QVClickThroughMatrix::mouseDown(const NS::Ref<NS::Event>& event)
{
    const NS::Point p = convertPointFromView(event->locationInWindow(), nullptr);
    long row = -1, column = -1;
    if (getRowColumnForPoint(p, &row, &column)) {
        if (auto cell = cellAtRow(row, column)) {
            const NS::Rect frame = cellFrameAtRow(row, column);
            const NS::Rect title = cell->titleRectForBounds(NS::Rect{NS::ZeroPoint, frame.size});
            const double textWidth = cell->font()->widthOfString(cell->title());
            // Compared within the cell, so that every column of the matrix behaves alike.
            if (p.x - frame.origin.x > title.origin.x + textWidth && superview()) {
                superview()->mouseDown(event);
                return;
            }
        }
    }
    NS::Matrix::mouseDown(event);
}
