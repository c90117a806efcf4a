#include "foundation/Values.h"

#include "foundation/Date.h"
#include "foundation/IndexSet.h"
#include "foundation/Number.h"
#include "foundation/Object.h"
#include "foundation/Range.h"

#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace NS {

namespace {

bool isList(const QVariant& v)
{
    int id = v.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList;
}

bool isMap(const QVariant& v)
{
    int id = v.metaType().id();
    return id == QMetaType::QVariantMap || id == QMetaType::QVariantHash;
}

// Dictionary entries sorted by key.
QList<std::pair<QString, QVariant>> sortedEntries(const QVariant& v)
{
    QList<std::pair<QString, QVariant>> entries;
    if (v.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            entries.append({it.key(), it.value()});
    } else {
        const QVariantHash hash = v.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            entries.append({it.key(), it.value()});
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return entries;
}

QString dataDescription(const QByteArray& data)
{
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(2 + data.size() * 2 + data.size() / 4);
    out += QLatin1Char('<');
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            out += QLatin1Char(' ');
        uchar b = uchar(data[i]);
        out += QLatin1Char(hex[b >> 4]);
        out += QLatin1Char(hex[b & 15]);
    }
    out += QLatin1Char('>');
    return out;
}

bool needsQuotes(const QString& s)
{
    if (s.isEmpty())
        return true;
    for (QChar c : s) {
        char16_t u = c.unicode();
        bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
            || u == u'$';
        if (!plain)
            return true;
    }
    return false;
}

QString quoted(const QString& s)
{
    if (!needsQuotes(s))
        return s;
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : s) {
        char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        default:
            if (u < 0x20 || u == 0x7f)
                out += QStringLiteral("\\%1").arg(uint(u), 3, 8, QLatin1Char('0'));
            else if (u > 0x7f)
                out += QStringLiteral("\\U%1").arg(uint(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString indent(int level) { return QString(level * 4, QLatin1Char(' ')); }

QString describeAt(const QVariant& v, int level, bool inCollection);

// An element inside a collection: collections nest, numbers and data print bare, everything else is
// quoted when needed.
QString describeElement(const QVariant& v, int level)
{
    if (isList(v) || isMap(v))
        return describeAt(v, level, true);
    if (isNumber(v) || v.metaType().id() == QMetaType::QByteArray)
        return describe(v);
    return quoted(describe(v));
}

QString describeAt(const QVariant& v, int level, bool inCollection)
{
    const QString lead = inCollection ? indent(level) : QString();
    if (isList(v)) {
        const QVariantList list = v.toList();
        QString out = lead + QStringLiteral("(\n");
        for (qsizetype i = 0; i < list.size(); ++i) {
            out += indent(level + 1) + describeElement(list[i], level + 1);
            out += i + 1 < list.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        return out + indent(level) + QLatin1Char(')');
    }
    const auto entries = sortedEntries(v);
    QString out = lead + QStringLiteral("{\n");
    for (const auto& [key, value] : entries)
        out += indent(level + 1) + quoted(key) + QStringLiteral(" = ") + describeElement(value, level + 1)
            + QStringLiteral(";\n");
    return out + indent(level) + QLatin1Char('}');
}

} // namespace

QString describe(const QVariant& value)
{
    if (!value.isValid())
        return QStringLiteral("(null)");
    if (holdsObject(value)) {
        ObjectRef object = unwrapObject(value);
        return object ? object->description() : QStringLiteral("(null)");
    }
    const QMetaType type = value.metaType();
    switch (type.id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return dataDescription(value.toByteArray());
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return describeAt(value, 0, false);
    case QMetaType::QUrl:
        return value.toUrl().toString();
    case QMetaType::QChar:
        return QString(value.toChar());
    case QMetaType::Nullptr:
        return QStringLiteral("(null)");
    default:
        break;
    }
    if (isNumber(value))
        return stringValue(value);
    if (type == QMetaType::fromType<Date>())
        return value.value<Date>().description();
    if (type == QMetaType::fromType<Range>())
        return QStringLiteral("NSRange: ") + stringFromRange(value.value<Range>());
    if (type == QMetaType::fromType<IndexSet>())
        return QStringLiteral("<NSIndexSet>") + value.value<IndexSet>().description();
    if (value.canConvert<QString>())
        return value.toString();
    return QStringLiteral("<%1>").arg(QString::fromLatin1(type.name()));
}

bool isEqualValue(const QVariant& a, const QVariant& b)
{
    const bool aValid = a.isValid(), bValid = b.isValid();
    if (!aValid || !bValid)
        return aValid == bValid;
    const bool aObject = holdsObject(a), bObject = holdsObject(b);
    if (aObject || bObject)
        return aObject && bObject && isEqual(unwrapObject(a).get(), unwrapObject(b).get());
    const bool aNumber = isNumber(a), bNumber = isNumber(b);
    if (aNumber || bNumber)
        return aNumber && bNumber && isEqualToNumber(a, b);
    if (isList(a) || isList(b)) {
        if (!isList(a) || !isList(b))
            return false;
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!isEqualValue(x[i], y[i]))
                return false;
        return true;
    }
    if (isMap(a) || isMap(b)) {
        if (!isMap(a) || !isMap(b))
            return false;
        const auto x = sortedEntries(a), y = sortedEntries(b);
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (x[i].first != y[i].first || !isEqualValue(x[i].second, y[i].second))
                return false;
        return true;
    }
    if (a.metaType() != b.metaType())
        return false;
    return a == b;
}

size_t hashValue(const QVariant& value)
{
    if (!value.isValid())
        return 0;
    if (holdsObject(value)) {
        ObjectRef object = unwrapObject(value);
        return object ? object->hash() : 0;
    }
    if (isNumber(value))
        return hashNumber(value);
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return qHash(value.toString());
    case QMetaType::QByteArray:
        return qHash(value.toByteArray());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        // The count and the first few elements: cheap, and consistent with element-wise equality.
        const QVariantList list = value.toList();
        size_t h = size_t(list.size());
        for (qsizetype i = 0; i < std::min<qsizetype>(list.size(), 3); ++i)
            h = h * 31 + hashValue(list[i]);
        return h;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return size_t(value.metaType().id() == QMetaType::QVariantMap ? value.toMap().size()
                                                                       : value.toHash().size());
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<Date>())
        return std::hash<double>()(value.value<Date>().timeIntervalSinceReferenceDate());
    if (value.metaType() == QMetaType::fromType<Range>()) {
        Range r = value.value<Range>();
        return std::hash<quint64>()(r.location * 31 + r.length);
    }
    if (value.metaType() == QMetaType::fromType<IndexSet>())
        return size_t(value.value<IndexSet>().count());
    return qHash(value.toString());
}

QVariant copyValue(const QVariant& value)
{
    if (holdsObject(value)) {
        ObjectRef object = unwrapObject(value);
        return object ? wrap(object->copy()) : QVariant();
    }
    return value;
}

} // namespace NS
