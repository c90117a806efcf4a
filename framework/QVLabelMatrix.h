#pragma once
// A matrix of labels: never takes keyboard focus; its text cells grey out when it is disabled.

#include "appkit/Matrix.h"

class QVLabelMatrix : public NS::Matrix {
    NS_OBJECT(QVLabelMatrix, NS::Matrix)
public:
    using NS::Matrix::Matrix;
    bool acceptsFirstResponder() override { return false; }
    void setEnabled(bool on) override;
};
