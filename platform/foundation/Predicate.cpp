#include "foundation/Predicate.h"

#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Null.h"
#include "foundation/Number.h"
#include "foundation/Values.h"

#include <QRegularExpression>

namespace NS {

NS_DEFINE_CLASS_NAMED(Expression, "NSExpression", 0)
NS_DEFINE_CLASS_NAMED(Predicate, "NSPredicate", 0)
NS_DEFINE_CLASS_NAMED(ComparisonPredicate, "NSComparisonPredicate", 0)
NS_DEFINE_CLASS_NAMED(CompoundPredicate, "NSCompoundPredicate", 0)

// --- Strings ----------------------------------------------------------------------------------------------------

QString foldedForComparison(const QString& s, unsigned options)
{
    QString out = s;
    if (options & (DiacriticInsensitivePredicateOption | NormalizedPredicateOption))
        out = out.normalized(QString::NormalizationForm_D);
    if (options & DiacriticInsensitivePredicateOption) {
        QString stripped;
        stripped.reserve(out.size());
        for (QChar c : std::as_const(out))
            if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing)
                stripped.append(c);
        out = stripped;
    }
    if (options & CaseInsensitivePredicateOption)
        out = out.toCaseFolded();
    return out;
}

namespace {

bool isDate(const QVariant& v) { return v.metaType() == QMetaType::fromType<Date>(); }

bool isCollection(const QVariant& v)
{
    return v.metaType() == QMetaType::fromType<QVariantList>() || v.metaType() == QMetaType::fromType<QStringList>();
}

// Orders two values; false when they cannot be ordered against each other.
bool orderValues(const QVariant& a, const QVariant& b, unsigned options, int* result)
{
    if (isNumber(a) && isNumber(b)) {
        *result = compareNumbers(a, b);
        return true;
    }
    if (isString(a) && isString(b)) {
        const int c = foldedForComparison(a.toString(), options).compare(foldedForComparison(b.toString(), options));
        *result = c < 0 ? -1 : c > 0 ? 1 : 0;
        return true;
    }
    if (isDate(a) && isDate(b)) {
        const double x = a.value<Date>().timeIntervalSinceReferenceDate();
        const double y = b.value<Date>().timeIntervalSinceReferenceDate();
        *result = x < y ? -1 : x > y ? 1 : 0;
        return true;
    }
    return false;
}

bool equalValues(const QVariant& a, const QVariant& b, unsigned options)
{
    if (isNilOrNull(a) || isNilOrNull(b))
        return isNilOrNull(a) && isNilOrNull(b);
    if (isString(a) && isString(b) && options)
        return foldedForComparison(a.toString(), options) == foldedForComparison(b.toString(), options);
    return isEqualValue(a, b);
}

// LIKE: ? is one character, * any run; the rest literal (backslash escapes the next character).
bool likeMatch(const QString& text, const QString& pattern)
{
    QString rx;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'\\' && i + 1 < pattern.size())
            rx += QRegularExpression::escape(QString(pattern[++i]));
        else if (c == u'*')
            rx += QStringLiteral(".*");
        else if (c == u'?')
            rx += u'.';
        else
            rx += QRegularExpression::escape(QString(c));
    }
    QRegularExpression re(QRegularExpression::anchoredPattern(rx), QRegularExpression::DotMatchesEverythingOption);
    return re.match(text).hasMatch();
}

QString quoted(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

} // namespace

// --- Expressions ------------------------------------------------------------------------------------------------

Ref<Expression> Expression::expressionForConstantValue(const QVariant& value)
{
    auto e = make<Expression>();
    e->m_type = ExpressionType::ConstantValue;
    e->m_value = value;
    return e;
}

Ref<Expression> Expression::expressionForKeyPath(const QString& keyPath)
{
    auto e = make<Expression>();
    e->m_type = ExpressionType::KeyPath;
    e->m_keyPath = keyPath;
    return e;
}

Ref<Expression> Expression::expressionForEvaluatedObject()
{
    auto e = make<Expression>();
    e->m_type = ExpressionType::EvaluatedObject;
    return e;
}

Ref<Expression> Expression::expressionForAggregate(std::vector<Ref<Expression>> items)
{
    auto e = make<Expression>();
    e->m_type = ExpressionType::Aggregate;
    e->m_items = std::move(items);
    return e;
}

QVariant Expression::expressionValueWithObject(const QVariant& object) const
{
    switch (m_type) {
    case ExpressionType::ConstantValue:
        return m_value;
    case ExpressionType::EvaluatedObject:
        return object;
    case ExpressionType::KeyPath:
        if (isNilOrNull(object))
            return {};
        return NS::valueForKeyPath(object, m_keyPath);
    case ExpressionType::Aggregate: {
        QVariantList list;
        for (const auto& item : m_items)
            list.append(item->expressionValueWithObject(object));
        return list;
    }
    }
    return {};
}

QString Expression::description() const
{
    switch (m_type) {
    case ExpressionType::EvaluatedObject:
        return QStringLiteral("SELF");
    case ExpressionType::KeyPath:
        return m_keyPath;
    case ExpressionType::Aggregate: {
        QStringList parts;
        for (const auto& item : m_items)
            parts << item->description();
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    case ExpressionType::ConstantValue:
        break;
    }
    if (!m_value.isValid())
        return QStringLiteral("nil");
    if (isNull(m_value))
        return QStringLiteral("nil");
    if (isString(m_value))
        return quoted(m_value.toString());
    if (m_value.metaType() == QMetaType::fromType<bool>())
        return m_value.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
    if (isNumber(m_value))
        return stringValue(m_value);
    if (isDate(m_value))
        return QStringLiteral("CAST(%1, \"NSDate\")").arg(m_value.value<Date>().timeIntervalSinceReferenceDate(), 0, 'g', 17);
    return describe(m_value);
}

// --- Predicates -------------------------------------------------------------------------------------------------

Ref<Predicate> Predicate::predicateWithValue(bool value)
{
    static const Ref<Predicate> yes = make<Predicate>(true);
    static const Ref<Predicate> no = make<Predicate>(false);
    return value ? yes : no;
}

bool Predicate::evaluateWithObject(const QVariant& object) const
{
    (void)object;
    return m_value;
}

QString Predicate::predicateFormat() const
{
    return m_value ? QStringLiteral("TRUEPREDICATE") : QStringLiteral("FALSEPREDICATE");
}

bool Predicate::isEqual(const Object* other) const
{
    auto p = dynamic_cast<const Predicate*>(other);
    return p && (p == this || (&p->objectClassInfo() == &objectClassInfo() && p->predicateFormat() == predicateFormat()));
}

size_t Predicate::hash() const { return qHash(predicateFormat()); }

ComparisonPredicate::ComparisonPredicate(Ref<Expression> left, Ref<Expression> right, ComparisonPredicateModifier modifier,
                                         PredicateOperatorType type, unsigned options)
    : m_left(std::move(left)), m_right(std::move(right)), m_modifier(modifier), m_type(type), m_options(options)
{
}

bool ComparisonPredicate::compare(const QVariant& left, const QVariant& right) const
{
    int order = 0;
    switch (m_type) {
    case PredicateOperatorType::EqualTo:
        return equalValues(left, right, m_options);
    case PredicateOperatorType::NotEqualTo:
        return !equalValues(left, right, m_options);
    case PredicateOperatorType::LessThan:
        return orderValues(left, right, m_options, &order) && order < 0;
    case PredicateOperatorType::LessThanOrEqualTo:
        return orderValues(left, right, m_options, &order) && order <= 0;
    case PredicateOperatorType::GreaterThan:
        return orderValues(left, right, m_options, &order) && order > 0;
    case PredicateOperatorType::GreaterThanOrEqualTo:
        return orderValues(left, right, m_options, &order) && order >= 0;
    case PredicateOperatorType::Between: {
        const QVariantList bounds = right.toList();
        if (!isCollection(right) || bounds.size() != 2)
            return false;
        int lo = 0, hi = 0;
        return orderValues(left, bounds[0], m_options, &lo) && lo >= 0 && orderValues(left, bounds[1], m_options, &hi)
               && hi <= 0;
    }
    case PredicateOperatorType::In:
        if (isCollection(right)) {
            for (const QVariant& e : right.toList())
                if (equalValues(left, e, m_options))
                    return true;
            return false;
        }
        if (isString(left) && isString(right))
            return foldedForComparison(right.toString(), m_options).contains(foldedForComparison(left.toString(), m_options));
        return false;
    case PredicateOperatorType::Contains:
        if (isCollection(left)) {
            for (const QVariant& e : left.toList())
                if (equalValues(e, right, m_options))
                    return true;
            return false;
        }
        [[fallthrough]];
    case PredicateOperatorType::BeginsWith:
    case PredicateOperatorType::EndsWith:
    case PredicateOperatorType::Like:
    case PredicateOperatorType::Matches: {
        if (!isString(left) || !isString(right))
            return false;
        const QString l = foldedForComparison(left.toString(), m_options);
        const QString r = foldedForComparison(right.toString(), m_options);
        if (m_type == PredicateOperatorType::Contains)
            return l.contains(r);
        if (m_type == PredicateOperatorType::BeginsWith)
            return l.startsWith(r);
        if (m_type == PredicateOperatorType::EndsWith)
            return l.endsWith(r);
        if (m_type == PredicateOperatorType::Like)
            return likeMatch(l, r);
        QRegularExpression re(QRegularExpression::anchoredPattern(r));
        return re.isValid() && re.match(l).hasMatch();
    }
    }
    return false;
}

bool ComparisonPredicate::evaluateWithObject(const QVariant& object) const
{
    QVariant left, right;
    try {
        left = m_left->expressionValueWithObject(object);
        right = m_right->expressionValueWithObject(object);
    } catch (const Exception&) {
        return false; // a key the object does not have: the condition does not hold for it
    }
    switch (m_modifier) {
    case ComparisonPredicateModifier::Direct:
        return compare(left, right);
    case ComparisonPredicateModifier::Any:
        for (const QVariant& e : left.toList())
            if (compare(e, right))
                return true;
        return false;
    case ComparisonPredicateModifier::All:
        for (const QVariant& e : left.toList())
            if (!compare(e, right))
                return false;
        return true;
    }
    return false;
}

QString ComparisonPredicate::predicateFormat() const
{
    QString op;
    switch (m_type) {
    case PredicateOperatorType::LessThan: op = QStringLiteral("<"); break;
    case PredicateOperatorType::LessThanOrEqualTo: op = QStringLiteral("<="); break;
    case PredicateOperatorType::GreaterThan: op = QStringLiteral(">"); break;
    case PredicateOperatorType::GreaterThanOrEqualTo: op = QStringLiteral(">="); break;
    case PredicateOperatorType::EqualTo: op = QStringLiteral("=="); break;
    case PredicateOperatorType::NotEqualTo: op = QStringLiteral("!="); break;
    case PredicateOperatorType::Matches: op = QStringLiteral("MATCHES"); break;
    case PredicateOperatorType::Like: op = QStringLiteral("LIKE"); break;
    case PredicateOperatorType::BeginsWith: op = QStringLiteral("BEGINSWITH"); break;
    case PredicateOperatorType::EndsWith: op = QStringLiteral("ENDSWITH"); break;
    case PredicateOperatorType::In: op = QStringLiteral("IN"); break;
    case PredicateOperatorType::Contains: op = QStringLiteral("CONTAINS"); break;
    case PredicateOperatorType::Between: op = QStringLiteral("BETWEEN"); break;
    }
    QString opts;
    if (m_options & CaseInsensitivePredicateOption)
        opts += u'c';
    if (m_options & DiacriticInsensitivePredicateOption)
        opts += u'd';
    if (m_options & NormalizedPredicateOption)
        opts += u'n';
    if (!opts.isEmpty())
        op += u'[' + opts + u']';
    QString prefix;
    if (m_modifier == ComparisonPredicateModifier::Any)
        prefix = QStringLiteral("ANY ");
    else if (m_modifier == ComparisonPredicateModifier::All)
        prefix = QStringLiteral("ALL ");
    return prefix + m_left->description() + u' ' + op + u' ' + m_right->description();
}

CompoundPredicate::CompoundPredicate(CompoundPredicateType type, std::vector<Ref<Predicate>> subpredicates)
    : m_type(type), m_subpredicates(std::move(subpredicates))
{
}

Ref<CompoundPredicate> CompoundPredicate::andPredicateWithSubpredicates(std::vector<Ref<Predicate>> subpredicates)
{
    return make<CompoundPredicate>(CompoundPredicateType::And, std::move(subpredicates));
}

Ref<CompoundPredicate> CompoundPredicate::orPredicateWithSubpredicates(std::vector<Ref<Predicate>> subpredicates)
{
    return make<CompoundPredicate>(CompoundPredicateType::Or, std::move(subpredicates));
}

Ref<CompoundPredicate> CompoundPredicate::notPredicateWithSubpredicate(const Ref<Predicate>& predicate)
{
    return make<CompoundPredicate>(CompoundPredicateType::Not, std::vector<Ref<Predicate>>{predicate});
}

bool CompoundPredicate::evaluateWithObject(const QVariant& object) const
{
    switch (m_type) {
    case CompoundPredicateType::And:
        for (const auto& p : m_subpredicates)
            if (p && !p->evaluateWithObject(object))
                return false;
        return true;
    case CompoundPredicateType::Or:
        for (const auto& p : m_subpredicates)
            if (p && p->evaluateWithObject(object))
                return true;
        return false;
    case CompoundPredicateType::Not:
        return !(m_subpredicates.empty() || !m_subpredicates.front() || m_subpredicates.front()->evaluateWithObject(object));
    }
    return false;
}

QString CompoundPredicate::predicateFormat() const
{
    auto part = [](const Ref<Predicate>& p) {
        if (!p)
            return QStringLiteral("TRUEPREDICATE");
        if (dynamic_cast<const CompoundPredicate*>(p.get()))
            return u'(' + p->predicateFormat() + u')';
        return p->predicateFormat();
    };
    if (m_type == CompoundPredicateType::Not)
        return QStringLiteral("NOT ") + (m_subpredicates.empty() ? QStringLiteral("TRUEPREDICATE") : part(m_subpredicates.front()));
    if (m_subpredicates.empty())
        return m_type == CompoundPredicateType::And ? QStringLiteral("TRUEPREDICATE") : QStringLiteral("FALSEPREDICATE");
    QStringList parts;
    for (const auto& p : m_subpredicates)
        parts << part(p);
    return parts.join(m_type == CompoundPredicateType::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
}

QVariantList filteredArrayUsingPredicate(const QVariantList& array, const Ref<Predicate>& predicate)
{
    if (!predicate)
        return array;
    QVariantList out;
    for (const QVariant& v : array)
        if (predicate->evaluateWithObject(v))
            out.append(v);
    return out;
}

// --- The format parser ------------------------------------------------------------------------------------------

namespace {

struct ParseError {
    QString reason;
};

class FormatParser {
public:
    FormatParser(const QString& text, const QVariantList& args) : m_s(text), m_args(args) {}

    Ref<Predicate> parseAll()
    {
        auto p = parseOr();
        skipSpace();
        if (m_i < m_s.size())
            fail(QStringLiteral("unexpected text at %1").arg(m_i));
        return p;
    }

private:
    // Nesting beyond this is refused, so that a hostile format cannot exhaust the stack.
    static constexpr int MaxDepth = 128;

    [[noreturn]] void fail(const QString& why) { throw ParseError{why}; }

    struct DepthGuard {
        FormatParser& p;
        explicit DepthGuard(FormatParser& parser) : p(parser)
        {
            if (++p.m_depth > MaxDepth)
                p.fail(QStringLiteral("nested too deeply"));
        }
        ~DepthGuard() { --p.m_depth; }
    };

    void skipSpace()
    {
        while (m_i < m_s.size() && m_s[m_i].isSpace())
            ++m_i;
    }
    bool atEnd()
    {
        skipSpace();
        return m_i >= m_s.size();
    }
    bool peekSymbol(QStringView sym)
    {
        skipSpace();
        return QStringView(m_s).mid(m_i).startsWith(sym);
    }
    bool takeSymbol(QStringView sym)
    {
        if (!peekSymbol(sym))
            return false;
        m_i += sym.size();
        return true;
    }
    static bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'@' || c == u'.'; }
    // The word at the cursor (not taken); empty when the cursor is not at a word.
    QString peekWord()
    {
        skipSpace();
        qsizetype j = m_i;
        while (j < m_s.size() && isWordChar(m_s[j]))
            ++j;
        return m_s.mid(m_i, j - m_i);
    }
    bool takeKeyword(QStringView kw)
    {
        const QString w = peekWord();
        if (w.compare(kw, Qt::CaseInsensitive) != 0)
            return false;
        m_i += w.size();
        return true;
    }

    QVariant nextArgument()
    {
        if (m_arg >= m_args.size())
            fail(QStringLiteral("too few arguments"));
        return m_args[m_arg++];
    }

    Ref<Predicate> parseOr()
    {
        DepthGuard guard(*this);
        std::vector<Ref<Predicate>> parts{parseAnd()};
        while (takeSymbol(u"||") || takeKeyword(u"OR"))
            parts.push_back(parseAnd());
        return parts.size() == 1 ? parts.front() : CompoundPredicate::orPredicateWithSubpredicates(std::move(parts));
    }

    Ref<Predicate> parseAnd()
    {
        std::vector<Ref<Predicate>> parts{parseNot()};
        while (takeSymbol(u"&&") || takeKeyword(u"AND"))
            parts.push_back(parseNot());
        return parts.size() == 1 ? parts.front() : CompoundPredicate::andPredicateWithSubpredicates(std::move(parts));
    }

    Ref<Predicate> parseNot()
    {
        DepthGuard guard(*this);
        if (takeKeyword(u"NOT") || (peekSymbol(u"!") && !peekSymbol(u"!=") && takeSymbol(u"!")))
            return CompoundPredicate::notPredicateWithSubpredicate(parseNot());
        if (takeSymbol(u"(")) {
            auto p = parseOr();
            if (!takeSymbol(u")"))
                fail(QStringLiteral("missing )"));
            return p;
        }
        if (takeKeyword(u"TRUEPREDICATE"))
            return Predicate::predicateWithValue(true);
        if (takeKeyword(u"FALSEPREDICATE"))
            return Predicate::predicateWithValue(false);
        return parseComparison();
    }

    Ref<Predicate> parseComparison()
    {
        auto modifier = ComparisonPredicateModifier::Direct;
        bool negate = false;
        if (takeKeyword(u"ANY") || takeKeyword(u"SOME"))
            modifier = ComparisonPredicateModifier::Any;
        else if (takeKeyword(u"ALL"))
            modifier = ComparisonPredicateModifier::All;
        else if (takeKeyword(u"NONE"))
            modifier = ComparisonPredicateModifier::Any, negate = true;
        auto left = parseExpression();
        const auto type = parseOperator();
        const unsigned options = parseOptions();
        auto right = parseExpression();
        Ref<Predicate> p = make<ComparisonPredicate>(left, right, modifier, type, options);
        return negate ? CompoundPredicate::notPredicateWithSubpredicate(p) : p;
    }

    PredicateOperatorType parseOperator()
    {
        struct Sym {
            const char16_t* text;
            PredicateOperatorType type;
        };
        // Longer symbols first.
        static const Sym symbols[] = {
            {u"==", PredicateOperatorType::EqualTo},           {u"!=", PredicateOperatorType::NotEqualTo},
            {u"<>", PredicateOperatorType::NotEqualTo},        {u"<=", PredicateOperatorType::LessThanOrEqualTo},
            {u"=<", PredicateOperatorType::LessThanOrEqualTo}, {u">=", PredicateOperatorType::GreaterThanOrEqualTo},
            {u"=>", PredicateOperatorType::GreaterThanOrEqualTo}, {u"=", PredicateOperatorType::EqualTo},
            {u"<", PredicateOperatorType::LessThan},           {u">", PredicateOperatorType::GreaterThan},
        };
        for (const Sym& s : symbols)
            if (takeSymbol(QStringView(s.text)))
                return s.type;
        static const Sym words[] = {
            {u"CONTAINS", PredicateOperatorType::Contains}, {u"BEGINSWITH", PredicateOperatorType::BeginsWith},
            {u"ENDSWITH", PredicateOperatorType::EndsWith}, {u"LIKE", PredicateOperatorType::Like},
            {u"MATCHES", PredicateOperatorType::Matches},   {u"IN", PredicateOperatorType::In},
            {u"BETWEEN", PredicateOperatorType::Between},
        };
        for (const Sym& s : words)
            if (takeKeyword(QStringView(s.text)))
                return s.type;
        fail(QStringLiteral("expected an operator at %1").arg(m_i));
    }

    unsigned parseOptions()
    {
        if (m_i >= m_s.size() || m_s[m_i] != u'[') // options follow the operator directly
            return 0;
        ++m_i;
        unsigned options = 0;
        while (m_i < m_s.size() && m_s[m_i] != u']') {
            const QChar c = m_s[m_i++].toLower();
            if (c == u'c')
                options |= CaseInsensitivePredicateOption;
            else if (c == u'd')
                options |= DiacriticInsensitivePredicateOption;
            else if (c == u'n')
                options |= NormalizedPredicateOption;
            else
                fail(QStringLiteral("unknown option '%1'").arg(c));
        }
        if (m_i >= m_s.size())
            fail(QStringLiteral("missing ]"));
        ++m_i;
        return options;
    }

    Ref<Expression> parseExpression()
    {
        DepthGuard guard(*this);
        if (atEnd())
            fail(QStringLiteral("expected a value at the end"));
        const QChar c = m_s[m_i];
        if (c == u'%')
            return parseArgument();
        if (c == u'"' || c == u'\'')
            return Expression::expressionForConstantValue(parseString(c));
        if (c == u'{') {
            ++m_i;
            std::vector<Ref<Expression>> items;
            if (!takeSymbol(u"}")) {
                do
                    items.push_back(parseExpression());
                while (takeSymbol(u","));
                if (!takeSymbol(u"}"))
                    fail(QStringLiteral("missing }"));
            }
            return Expression::expressionForAggregate(std::move(items));
        }
        if (c.isDigit() || ((c == u'-' || c == u'+') && m_i + 1 < m_s.size() && m_s[m_i + 1].isDigit()))
            return Expression::expressionForConstantValue(parseNumber());
        const QString word = peekWord();
        if (word.isEmpty() || word.startsWith(u'.') || word.endsWith(u'.') || word.contains(QStringLiteral("..")))
            fail(QStringLiteral("expected a value at %1").arg(m_i));
        m_i += word.size();
        const QString upper = word.toUpper();
        if (upper == u"CAST" && takeSymbol(u"(")) {
            // CAST(<seconds since 2001>, "NSDate"): how dates print.
            if (atEnd() || !(m_s[m_i].isDigit() || m_s[m_i] == u'-' || m_s[m_i] == u'+'))
                fail(QStringLiteral("CAST needs a number"));
            const double seconds = doubleValue(parseNumber());
            if (!takeSymbol(u",") || atEnd() || (m_s[m_i] != u'"' && m_s[m_i] != u'\''))
                fail(QStringLiteral("CAST needs a type"));
            const QString type = parseString(m_s[m_i]);
            if (type != u"NSDate" || !takeSymbol(u")") || !Date::isValidTimeInterval(seconds))
                fail(QStringLiteral("unsupported CAST"));
            return Expression::expressionForConstantValue(QVariant::fromValue(Date(seconds)));
        }
        if (upper == u"YES" || upper == u"TRUE")
            return Expression::expressionForConstantValue(true);
        if (upper == u"NO" || upper == u"FALSE")
            return Expression::expressionForConstantValue(false);
        if (upper == u"NIL" || upper == u"NULL")
            return Expression::expressionForConstantValue(QVariant());
        if (upper == u"SELF")
            return Expression::expressionForEvaluatedObject();
        static const QStringList reserved{QStringLiteral("AND"), QStringLiteral("OR"), QStringLiteral("NOT"),
                                          QStringLiteral("CONTAINS"), QStringLiteral("BEGINSWITH"),
                                          QStringLiteral("ENDSWITH"), QStringLiteral("LIKE"), QStringLiteral("MATCHES"),
                                          QStringLiteral("IN"), QStringLiteral("BETWEEN"), QStringLiteral("ANY"),
                                          QStringLiteral("ALL"), QStringLiteral("NONE"), QStringLiteral("SOME")};
        if (reserved.contains(upper))
            fail(QStringLiteral("a keyword where a value belongs: %1").arg(word));
        return Expression::expressionForKeyPath(word);
    }

    Ref<Expression> parseArgument()
    {
        ++m_i; // '%'
        if (m_i >= m_s.size())
            fail(QStringLiteral("a lone %"));
        const QChar c = m_s[m_i];
        if (c == u'@') {
            ++m_i;
            return Expression::expressionForConstantValue(nextArgument());
        }
        if (c == u'K') {
            ++m_i;
            const QVariant key = nextArgument();
            if (key.metaType() != QMetaType::fromType<QString>() || key.toString().isEmpty())
                fail(QStringLiteral("%K needs a key path"));
            return Expression::expressionForKeyPath(key.toString());
        }
        // Length modifiers, then the conversion.
        while (m_i < m_s.size() && (m_s[m_i] == u'l' || m_s[m_i] == u'h' || m_s[m_i] == u'q' || m_s[m_i] == u'z'))
            ++m_i;
        if (m_i >= m_s.size())
            fail(QStringLiteral("an incomplete % conversion"));
        const QChar conv = m_s[m_i++];
        const QVariant arg = nextArgument();
        if (conv == u'd' || conv == u'i')
            return Expression::expressionForConstantValue(QVariant::fromValue(qint64(longLongValue(arg))));
        if (conv == u'u')
            return Expression::expressionForConstantValue(QVariant::fromValue(quint64(unsignedLongLongValue(arg))));
        if (conv == u'f' || conv == u'g' || conv == u'e')
            return Expression::expressionForConstantValue(doubleValue(arg));
        fail(QStringLiteral("unknown conversion %%1").arg(conv));
    }

    QString parseString(QChar quote)
    {
        ++m_i;
        QString out;
        while (m_i < m_s.size() && m_s[m_i] != quote) {
            QChar c = m_s[m_i++];
            if (c == u'\\') {
                if (m_i >= m_s.size())
                    break;
                c = m_s[m_i++];
                if (c == u'n')
                    c = u'\n';
                else if (c == u't')
                    c = u'\t';
            }
            out += c;
        }
        if (m_i >= m_s.size())
            fail(QStringLiteral("unterminated string"));
        ++m_i;
        return out;
    }

    QVariant parseNumber()
    {
        const qsizetype start = m_i;
        if (m_s[m_i] == u'-' || m_s[m_i] == u'+')
            ++m_i;
        bool real = false;
        while (m_i < m_s.size() && (m_s[m_i].isDigit() || m_s[m_i] == u'.' || m_s[m_i] == u'e' || m_s[m_i] == u'E'
                                    || ((m_s[m_i] == u'-' || m_s[m_i] == u'+') && (m_s[m_i - 1] == u'e' || m_s[m_i - 1] == u'E')))) {
            if (!m_s[m_i].isDigit())
                real = true;
            ++m_i;
        }
        const QString text = m_s.mid(start, m_i - start);
        bool ok = false;
        if (!real) {
            const qint64 v = text.toLongLong(&ok);
            if (ok)
                return QVariant::fromValue(v);
        }
        const double d = text.toDouble(&ok);
        if (!ok)
            fail(QStringLiteral("bad number %1").arg(text));
        return d;
    }

    const QString& m_s;
    const QVariantList& m_args;
    qsizetype m_i = 0;
    qsizetype m_arg = 0;
    int m_depth = 0;
};

} // namespace

Ref<Predicate> Predicate::parse(const QString& format, const QVariantList& arguments, QString* error)
{
    try {
        FormatParser parser(format, arguments);
        return parser.parseAll();
    } catch (const ParseError& e) {
        if (error)
            *error = e.reason;
        return nullptr;
    }
}

Ref<Predicate> Predicate::predicateWithFormat(const QString& format, const QVariantList& arguments)
{
    QString why;
    auto p = parse(format, arguments, &why);
    if (!p)
        Exception::raise(InvalidArgumentException,
                         QStringLiteral("Unable to parse the format string \"%1\" (%2)").arg(format, why));
    return p;
}

} // namespace NS
