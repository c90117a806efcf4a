#include "QVLabelMatrix.h"

#include "QVColorExtensions.h"

#include "appkit/TextFieldCell.h"

NS_DEFINE_CLASS(QVLabelMatrix, 0)

void QVLabelMatrix::setEnabled(bool on)
{
    for (const auto& cell : cells())
        if (auto text = std::dynamic_pointer_cast<NS::TextFieldCell>(cell))
            text->setTextColor(QVControlTextColor(on));
    NS::Matrix::setEnabled(on);
}
