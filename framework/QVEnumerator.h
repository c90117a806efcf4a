#pragma once
// The enumerator protocol of the framework: nextObject() answers the next value, nil (an invalid QVariant)
// at the end; once at the end it keeps answering nil.

#include "foundation/Object.h"

#include <QVariantList>
#include <functional>

class QVEnumerator : public NS::Object {
    NS_OBJECT(QVEnumerator, NS::Object)
public:
    virtual QVariant nextObject() = 0;
    // The remaining values.
    QVariantList allObjects();
};

// An enumerator over a callable that answers the next value or nil.
class QVBlockEnumerator : public QVEnumerator {
    NS_OBJECT(QVBlockEnumerator, QVEnumerator)
public:
    explicit QVBlockEnumerator(std::function<QVariant()> next) : m_next(std::move(next)) {}
    QVariant nextObject() override;

private:
    std::function<QVariant()> m_next;
    bool m_done = false;
};
