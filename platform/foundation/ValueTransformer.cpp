#include "foundation/ValueTransformer.h"
#include "foundation/Exception.h"
#include "foundation/Null.h"
#include "foundation/Number.h"

#include <QHash>
#include <mutex>

namespace NS {

namespace {

// Negates the boolean value, both ways.
class NegateBooleanTransformer : public ValueTransformer {
public:
    QString transformedValueClass() const override { return QStringLiteral("NSNumber"); }
    QVariant transformedValue(const QVariant& value) const override { return !boolValue(value); }
    QVariant reverseTransformedValue(const QVariant& value) const override { return !boolValue(value); }
};

// Tells whether the value is nil (or, with `negate`, whether it is not); one way only.
class NilTestTransformer : public ValueTransformer {
public:
    explicit NilTestTransformer(bool negate) : m_negate(negate) {}
    QString transformedValueClass() const override { return QStringLiteral("NSNumber"); }
    bool allowsReverseTransformation() const override { return false; }
    QVariant transformedValue(const QVariant& value) const override { return value.isValid() == m_negate; }

private:
    bool m_negate;
};

struct TransformerRegistry {
    std::mutex mutex;
    QHash<QString, Ref<ValueTransformer>> byName;
    TransformerRegistry()
    {
        byName.insert(NegateBooleanTransformerName, make<NegateBooleanTransformer>());
        byName.insert(IsNilTransformerName, make<NilTestTransformer>(false));
        byName.insert(IsNotNilTransformerName, make<NilTestTransformer>(true));
    }
};

TransformerRegistry& transformerRegistry()
{
    static TransformerRegistry registry;
    return registry;
}

} // namespace

NS_DEFINE_CLASS(ValueTransformer, 0)

QString ValueTransformer::transformedValueClass() const { return QStringLiteral("NSObject"); }

bool ValueTransformer::allowsReverseTransformation() const { return true; }

QVariant ValueTransformer::transformedValue(const QVariant& value) const { return value; }

QVariant ValueTransformer::reverseTransformedValue(const QVariant& value) const
{
    if (!allowsReverseTransformation())
        throw Exception(InvalidArgumentException,
                        QStringLiteral("%1: cannot reverse transform values, because allowsReverseTransformation "
                                       "answers NO")
                            .arg(description()));
    return transformedValue(value);
}

void ValueTransformer::setValueTransformer(const Ref<ValueTransformer>& transformer, const QString& name)
{
    TransformerRegistry& r = transformerRegistry();
    Ref<ValueTransformer> released; // released outside the lock
    std::lock_guard guard(r.mutex);
    if (transformer)
        r.byName.insert(name, transformer);
    else
        released = r.byName.take(name);
}

Ref<ValueTransformer> ValueTransformer::valueTransformerForName(const QString& name)
{
    TransformerRegistry& r = transformerRegistry();
    {
        std::lock_guard guard(r.mutex);
        if (auto found = r.byName.value(name))
            return found;
    }
    const ClassInfo* cls = ClassRegistry::classNamed(name);
    if (!cls || !cls->isSubclassOf(classInfo()))
        return {};
    auto made = std::dynamic_pointer_cast<ValueTransformer>(ClassRegistry::instantiate(name));
    if (!made)
        return {};
    std::lock_guard guard(r.mutex);
    auto& slot = r.byName[name];
    if (!slot)
        slot = made;
    return slot;
}

QStringList ValueTransformer::valueTransformerNames()
{
    TransformerRegistry& r = transformerRegistry();
    std::lock_guard guard(r.mutex);
    QStringList names = r.byName.keys();
    names.sort();
    return names;
}

} // namespace NS
