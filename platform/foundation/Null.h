#pragma once
// The null marker: the object that stands for nil inside arrays, dictionaries and property lists. There is
// one instance per process; values hold it as an object, so NS::isNull() tells it from an absent value.

#include "foundation/Object.h"

namespace NS {

class Null : public Object {
    NS_OBJECT(Null, Object)
public:
    static Ref<Null> null(); // the shared instance

    QString description() const override { return QStringLiteral("<null>"); }
    bool isEqual(const Object* other) const override;
    size_t hash() const override { return 0x6e756c6c; }
    ObjectRef copy() const override;
    ObjectRef mutableCopy() const override { return copy(); }
    void encodeWithCoder(Coder&) const override {}
    // A decoded null becomes the shared instance.
    ObjectRef awakeAfterUsingCoder(Coder&) override { return null(); }
};

// The null marker as a value.
QVariant null();
// True when the value holds the null marker (not for an invalid QVariant: that is nil).
bool isNull(const QVariant& value);
// True for nil (an invalid QVariant) and for the null marker.
inline bool isNilOrNull(const QVariant& value) { return !value.isValid() || isNull(value); }
// nil for the null marker, any other value as it is.
inline QVariant nilForNull(const QVariant& value) { return isNull(value) ? QVariant() : value; }

} // namespace NS
