#pragma once
// Selectors: a perform names its action by a member-function pointer of the target's class. Two performs
// have the same action when they name the same member function; the pointer's bytes and type are the
// identity, so a selector can be stored, compared and matched by cancel requests without knowing its type.
//
// Targets are identified by address (the most-derived object for polymorphic classes). A target that is an
// NS::Object owned by a Ref is retained by a pending perform until it has run or been cancelled; any other
// target must outlive its pending performs (cancel them before it goes).

#include "foundation/Object.h"

#include <QVariant>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>

namespace NS {

class Selector {
public:
    Selector() = default;
    template <class M>
        requires std::is_member_function_pointer_v<M>
    Selector(M method) // NOLINT: implicit on purpose, so a member pointer passes as a selector
        : m_type(&typeid(M))
    {
        static_assert(sizeof(M) <= sizeof(m_bytes), "unexpected member-function pointer size");
        std::memcpy(m_bytes.data(), &method, sizeof(M));
    }
    bool isNull() const { return m_type == nullptr; }
    friend bool operator==(const Selector& a, const Selector& b)
    {
        if (a.m_type == nullptr || b.m_type == nullptr)
            return a.m_type == b.m_type;
        return *a.m_type == *b.m_type && a.m_bytes == b.m_bytes;
    }

private:
    const std::type_info* m_type = nullptr;
    std::array<unsigned char, 2 * sizeof(void*)> m_bytes{};
};

// What a cancel request matches: target identity, action and argument.
struct PerformKey {
    const void* target = nullptr;
    Selector selector;
    QVariant argument;
};

// Argument equality for cancel requests: objects by isEqual, nil only with nil, other values by value.
bool isEqualPerformArgument(const QVariant& a, const QVariant& b);

namespace detail {
template <class T> const void* targetIdentity(T* target)
{
    if constexpr (std::is_polymorphic_v<T>)
        return dynamic_cast<const void*>(target);
    else
        return static_cast<const void*>(target);
}

template <class T> std::shared_ptr<const void> retainTarget(T* target)
{
    if constexpr (std::is_base_of_v<Object, T>)
        return target ? std::shared_ptr<const void>(target->weak_from_this().lock()) : nullptr;
    else
        return nullptr;
}

template <class A> struct ArgumentFrom {
    static A from(const QVariant& v) { return v.template value<A>(); }
};
template <> struct ArgumentFrom<QVariant> {
    static QVariant from(const QVariant& v) { return v; }
};
template <class U> struct ArgumentFrom<Ref<U>> {
    static Ref<U> from(const QVariant& v) { return unwrap<U>(v); }
};

// Binds a target and a method taking no argument, or one argument made from a QVariant (objects unwrapped).
template <class T, class C> std::function<void(const QVariant&)> bindAction(T* target, void (C::*method)())
{
    static_assert(std::is_base_of_v<C, T>, "the method must belong to the target's class");
    auto retained = retainTarget(target);
    return [retained, target, method](const QVariant&) { (target->*method)(); };
}
template <class T, class C, class A>
std::function<void(const QVariant&)> bindAction(T* target, void (C::*method)(A))
{
    static_assert(std::is_base_of_v<C, T>, "the method must belong to the target's class");
    auto retained = retainTarget(target);
    return [retained, target, method](const QVariant& argument) {
        (target->*method)(ArgumentFrom<std::remove_cvref_t<A>>::from(argument));
    };
}
} // namespace detail

} // namespace NS
