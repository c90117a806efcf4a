#pragma once
// Predicates: conditions evaluated against an object (or any value), built in code or parsed from a format
// string such as "action != %d && (profile == %@ || profile == nil)" or "ruleName contains[cd] %@".
//
// Grammar of formats (keywords in any case):
//   predicate   := or ; or := and (("OR" | "||") and)* ; and := not (("AND" | "&&") not)*
//   not         := ("NOT" | "!") not | "(" predicate ")" | "TRUEPREDICATE" | "FALSEPREDICATE" | comparison
//   comparison  := ["ANY" | "SOME" | "ALL" | "NONE"] expression operator ["[" options "]"] expression
//   operator    := == = != <> < <= =< > >= => CONTAINS BEGINSWITH ENDSWITH LIKE MATCHES IN BETWEEN
//   options     := letters c (case-insensitive), d (diacritic-insensitive), n (normalized)
//   expression  := key path (letters, digits, _, $ and "." between names; "@count" etc. allowed) | SELF
//                | "quoted" or 'quoted' string (backslash escapes) | number | YES/TRUE | NO/FALSE | nil/NULL
//                | %@ (an object argument) | %d %i %ld %lld %u %lu (integer argument) | %f %lf (double)
//                | %K (a key path argument) | { expression, ... } (an aggregate)
// Arguments are taken in order from the list given. A format that does not parse, or needs more arguments
// than given, is refused: predicateWithFormat raises NSInvalidArgumentException ("Unable to parse the format
// string ..."), parse answers nil with the reason.
//
// Evaluation: key paths are read with KVC (valueForKeyPath) from the evaluated value; a key the object does
// not have makes the comparison false rather than raising. == and != compare by value (numbers across kinds,
// nil equal only to nil and NSNull). Ordering operators compare numbers, strings and dates; values that
// cannot be ordered answer false. String operators take the case/diacritic options; on a non-string they
// answer false. IN tests membership of the left value in the right collection (or a substring of a string).

#include "foundation/Object.h"

#include <QString>
#include <QVariant>
#include <vector>

namespace NS {

enum class PredicateOperatorType {
    LessThan = 0,
    LessThanOrEqualTo = 1,
    GreaterThan = 2,
    GreaterThanOrEqualTo = 3,
    EqualTo = 4,
    NotEqualTo = 5,
    Matches = 6,
    Like = 7,
    BeginsWith = 8,
    EndsWith = 9,
    In = 10,
    Contains = 99,
    Between = 100,
};

enum ComparisonPredicateOptions : unsigned {
    CaseInsensitivePredicateOption = 0x01,
    DiacriticInsensitivePredicateOption = 0x02,
    NormalizedPredicateOption = 0x04,
};

enum class ComparisonPredicateModifier { Direct = 0, All = 1, Any = 2 };
enum class CompoundPredicateType { Not = 0, And = 1, Or = 2 };
enum class ExpressionType { ConstantValue = 0, EvaluatedObject = 1, KeyPath = 3, Aggregate = 14 };

class Expression final : public Object {
    NS_OBJECT(Expression, Object)
public:
    Expression() = default;
    static Ref<Expression> expressionForConstantValue(const QVariant& value);
    static Ref<Expression> expressionForKeyPath(const QString& keyPath);
    static Ref<Expression> expressionForEvaluatedObject();
    static Ref<Expression> expressionForAggregate(std::vector<Ref<Expression>> items);

    ExpressionType expressionType() const { return m_type; }
    QVariant constantValue() const { return m_value; }
    QString keyPath() const { return m_keyPath; }
    const std::vector<Ref<Expression>>& collection() const { return m_items; }

    // The value for `object`; raises NSUnknownKeyException for a key the object does not have.
    QVariant expressionValueWithObject(const QVariant& object) const;
    QString description() const override;
    ObjectRef copy() const override { return std::const_pointer_cast<Object>(self()); }

private:
    ExpressionType m_type = ExpressionType::ConstantValue;
    QVariant m_value;
    QString m_keyPath;
    std::vector<Ref<Expression>> m_items;
};

class Predicate : public Object {
    NS_OBJECT(Predicate, Object)
public:
    // Raises NSInvalidArgumentException when the format does not parse.
    static Ref<Predicate> predicateWithFormat(const QString& format, const QVariantList& arguments = {});
    // The same without raising: nil and `error` set when the format does not parse.
    static Ref<Predicate> parse(const QString& format, const QVariantList& arguments, QString* error);
    // The always-true (TRUEPREDICATE) or always-false predicate.
    static Ref<Predicate> predicateWithValue(bool value);

    virtual bool evaluateWithObject(const QVariant& object) const;
    bool evaluateWithObject(const ObjectRef& object) const { return evaluateWithObject(wrap(object)); }
    // The format text that parses back to an equal predicate.
    virtual QString predicateFormat() const;
    QString description() const override { return predicateFormat(); }
    bool isEqual(const Object* other) const override;
    size_t hash() const override;
    ObjectRef copy() const override { return std::const_pointer_cast<Object>(self()); }

    // Only for the constant predicates; use predicateWithValue.
    explicit Predicate(bool value = true) : m_value(value) {}

private:
    bool m_value = true;
};

class ComparisonPredicate final : public Predicate {
    NS_OBJECT(ComparisonPredicate, Predicate)
public:
    ComparisonPredicate() = default;
    ComparisonPredicate(Ref<Expression> left, Ref<Expression> right, ComparisonPredicateModifier modifier,
                        PredicateOperatorType type, unsigned options);

    Ref<Expression> leftExpression() const { return m_left; }
    Ref<Expression> rightExpression() const { return m_right; }
    PredicateOperatorType predicateOperatorType() const { return m_type; }
    ComparisonPredicateModifier comparisonPredicateModifier() const { return m_modifier; }
    unsigned options() const { return m_options; }

    bool evaluateWithObject(const QVariant& object) const override;
    QString predicateFormat() const override;

private:
    bool compare(const QVariant& left, const QVariant& right) const;
    Ref<Expression> m_left, m_right;
    ComparisonPredicateModifier m_modifier = ComparisonPredicateModifier::Direct;
    PredicateOperatorType m_type = PredicateOperatorType::EqualTo;
    unsigned m_options = 0;
};

class CompoundPredicate final : public Predicate {
    NS_OBJECT(CompoundPredicate, Predicate)
public:
    CompoundPredicate() = default;
    CompoundPredicate(CompoundPredicateType type, std::vector<Ref<Predicate>> subpredicates);
    // An AND of no subpredicates is true, an OR of none false.
    static Ref<CompoundPredicate> andPredicateWithSubpredicates(std::vector<Ref<Predicate>> subpredicates);
    static Ref<CompoundPredicate> orPredicateWithSubpredicates(std::vector<Ref<Predicate>> subpredicates);
    static Ref<CompoundPredicate> notPredicateWithSubpredicate(const Ref<Predicate>& predicate);

    CompoundPredicateType compoundPredicateType() const { return m_type; }
    const std::vector<Ref<Predicate>>& subpredicates() const { return m_subpredicates; }

    bool evaluateWithObject(const QVariant& object) const override;
    QString predicateFormat() const override;

private:
    CompoundPredicateType m_type = CompoundPredicateType::And;
    std::vector<Ref<Predicate>> m_subpredicates;
};

// String helpers shared with sorting and searching: folds case and/or diacritics as the options ask.
QString foldedForComparison(const QString& s, unsigned options);

// Filters a list of values: the elements for which the predicate holds (all of them for a nil predicate).
QVariantList filteredArrayUsingPredicate(const QVariantList& array, const Ref<Predicate>& predicate);

} // namespace NS
