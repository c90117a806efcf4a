#pragma once
// An enumerator that passes on the objects of another that are of a class (or a subclass) and satisfy a
// predicate; a nil class or predicate lets everything through.

#include "QVEnumerator.h"

#include <functional>

class QVFilteredEnumerator : public QVEnumerator {
    NS_OBJECT(QVFilteredEnumerator, QVEnumerator)
public:
    using Predicate = std::function<bool(const QVariant&)>;
    QVFilteredEnumerator() = default;
    QVFilteredEnumerator(NS::Ref<QVEnumerator> enumerator, const NS::ClassInfo* filterClass, Predicate filterPredicate)
        : m_enumerator(std::move(enumerator)), m_class(filterClass), m_predicate(std::move(filterPredicate))
    {
    }
    QVariant nextObject() override;

private:
    NS::Ref<QVEnumerator> m_enumerator;
    const NS::ClassInfo* m_class = nullptr;
    Predicate m_predicate;
};
