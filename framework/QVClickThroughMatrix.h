#pragma once
// A matrix of buttons in which a click right of a cell's title text goes to the matrix's superview instead
// of the button, so clicks in the empty space after a radio button's label reach the view behind.

#include "appkit/Matrix.h"

class QVClickThroughMatrix : public NS::Matrix {
    NS_OBJECT(QVClickThroughMatrix, NS::Matrix)
public:
    using NS::Matrix::Matrix;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
};
