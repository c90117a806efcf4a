#pragma once
// A coder for tests that records what an object encodes, keyed (key, kind, value) or sequential (kind,
// value), in the order written, and replays it to a decoder. It shows the exact fields, their types and their
// order without depending on an archive format, and lets a test hand-craft malformed input (wrong kinds,
// missing or extra values, values out of range) for the decoders. Objects are kept as references; the real
// archivers are exercised by the round-trip tests.
//
// Kinds are the platform's type codes: '@' object, 'B' bool, 'c' char, 'i' int32, 'I' uint32, 'q' int64,
// 'Q' uint64, 'd' double, 'D' data.
//
// Decoding follows a keyed unarchiver's rules: a missing key reads as nil, false, 0 or empty data; an object
// under a number's key, a number (or any value that is not an object) under an object's key, a double under an
// integer's key and an int32 out of range raise NSInvalidUnarchiveOperationException. Integer kinds read as
// one another and as bool. Sequential decoding raises when the next entry has another kind or the stream ends.

#include "foundation/Coder.h"
#include "foundation/Exception.h"
#include "foundation/Object.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <limits>
#include <ostream>
#include <vector>

namespace fwtest {

struct CodedValue {
    QString key; // empty in sequential coding
    char kind;
    QVariant value;
};

// The fields in order: "key:kind" (keyed) or "kind" (sequential). Compares equal to that list, or to its
// items joined by single blanks.
struct Layout {
    QStringList items;
    friend bool operator==(const Layout& a, const QStringList& b) { return a.items == b; }
    friend bool operator==(const Layout& a, const QString& b) { return a.items.join(QLatin1Char(' ')) == b; }
    friend bool operator==(const Layout& a, const char* b) { return a == QString::fromUtf8(b); }
    friend void PrintTo(const Layout& layout, std::ostream* out)
    {
        *out << '"' << layout.items.join(QLatin1Char(' ')).toStdString() << '"';
    }
};

class RecordingCoder : public NS::Coder {
public:
    explicit RecordingCoder(bool keyed) : m_keyed(keyed) {}

    bool allowsKeyedCoding() const override { return m_keyed; }
    std::vector<CodedValue> entries;
    qsizetype cursor = 0;                 // the next entry sequential decoding reads
    QHash<QString, qint64> classVersions; // versionForClassName; other classes answer the registry's version
    bool byref = false;                   // isByref

    Layout layout() const
    {
        Layout out;
        for (const auto& e : entries)
            out.items << (m_keyed ? e.key + QLatin1Char(':') + QLatin1Char(e.kind) : QString(QLatin1Char(e.kind)));
        return out;
    }
    const CodedValue* find(const QString& key) const
    {
        for (const auto& e : entries)
            if (e.key == key)
                return &e;
        return nullptr;
    }
    // Replaces the entry of key (in place), or appends one.
    void set(const QString& key, char kind, const QVariant& value)
    {
        for (auto& e : entries)
            if (e.key == key) {
                e.kind = kind;
                e.value = value;
                return;
            }
        entries.push_back({key, kind, value});
    }
    void remove(const QString& key)
    {
        std::erase_if(entries, [&](const CodedValue& e) { return e.key == key; });
    }
    void rewind() { cursor = 0; }

    // Keyed
    void encodeObject(const QVariant& v, const QString& k) override { entries.push_back({k, '@', v}); }
    void encodeBool(bool v, const QString& k) override { entries.push_back({k, 'B', v}); }
    void encodeInt32(qint32 v, const QString& k) override { entries.push_back({k, 'i', v}); }
    void encodeInt64(qint64 v, const QString& k) override { entries.push_back({k, 'q', v}); }
    void encodeDouble(double v, const QString& k) override { entries.push_back({k, 'd', v}); }
    void encodeBytes(const QByteArray& v, const QString& k) override { entries.push_back({k, 'D', v}); }
    bool containsValueForKey(const QString& k) const override { return find(k) != nullptr; }
    QVariant decodeObject(const QString& k) override
    {
        const CodedValue* e = find(k);
        if (!e)
            return {};
        if (e->kind != '@')
            raise(QStringLiteral("value for key '%1' is not an object").arg(k));
        return e->value;
    }
    bool decodeBool(const QString& k) override { return integer(k) != 0; }
    qint32 decodeInt32(const QString& k) override
    {
        const qint64 v = integer(k);
        if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
            raise(QStringLiteral("value for key '%1' out of range").arg(k));
        return qint32(v);
    }
    qint64 decodeInt64(const QString& k) override { return integer(k); }
    double decodeDouble(const QString& k) override
    {
        const CodedValue* e = find(k);
        if (!e)
            return 0;
        if (e->kind == '@' || e->kind == 'D')
            raise(QStringLiteral("value for key '%1' is not a number").arg(k));
        return e->value.toDouble();
    }
    QByteArray decodeBytes(const QString& k) override
    {
        const CodedValue* e = find(k);
        if (!e)
            return {};
        if (e->kind != 'D')
            raise(QStringLiteral("value for key '%1' is not data").arg(k));
        return e->value.toByteArray();
    }

    // Sequential
    void encodeChar(qint8 v) override { entries.push_back({{}, 'c', QVariant::fromValue<qint8>(v)}); }
    void encodeInt32(qint32 v) override { entries.push_back({{}, 'i', v}); }
    void encodeUInt32(quint32 v) override { entries.push_back({{}, 'I', v}); }
    void encodeInt64(qint64 v) override { entries.push_back({{}, 'q', v}); }
    void encodeUInt64(quint64 v) override { entries.push_back({{}, 'Q', v}); }
    void encodeDouble(double v) override { entries.push_back({{}, 'd', v}); }
    void encodeData(const QByteArray& v) override { entries.push_back({{}, 'D', v}); }
    void encodeObject(const QVariant& v) override { entries.push_back({{}, '@', v}); }
    qint8 decodeChar() override { return qint8(next('c').toInt()); }
    qint32 decodeInt32() override { return next('i').toInt(); }
    quint32 decodeUInt32() override { return next('I').toUInt(); }
    qint64 decodeInt64() override { return next('q').toLongLong(); }
    quint64 decodeUInt64() override { return next('Q').toULongLong(); }
    double decodeDouble() override { return next('d').toDouble(); }
    QByteArray decodeData() override { return next('D').toByteArray(); }
    QVariant decodeObject() override { return next('@'); }

    qint64 versionForClassName(const QString& name) const override
    {
        return classVersions.contains(name) ? classVersions.value(name) : NS::ClassRegistry::versionForClassName(name);
    }
    bool isByref() const override { return byref; }

private:
    [[noreturn]] static void raise(const QString& reason)
    {
        NS::Exception::raise(NS::InvalidUnarchiveOperationException, reason);
    }
    qint64 integer(const QString& k) const
    {
        const CodedValue* e = find(k);
        if (!e)
            return 0;
        if (e->kind == '@' || e->kind == 'd' || e->kind == 'D')
            raise(QStringLiteral("value for key '%1' is not an integer").arg(k));
        return e->value.toLongLong();
    }
    QVariant next(char kind)
    {
        if (cursor >= qsizetype(entries.size()))
            raise(QStringLiteral("end of stream"));
        const CodedValue& e = entries[size_t(cursor++)];
        if (e.kind != kind)
            raise(QStringLiteral("expected type %1, found %2").arg(QString(QLatin1Char(kind)), QString(QLatin1Char(e.kind))));
        return e.value;
    }
    bool m_keyed;
};

// Encodes an object into a fresh recording coder.
inline RecordingCoder encodeWith(const NS::Object& object, bool keyed)
{
    RecordingCoder coder(keyed);
    object.encodeWithCoder(coder);
    return coder;
}

// Decodes an instance of T from the coder the way an unarchiver does: rewind, make, init from the coder, then
// let the object replace itself. Nil when the object refuses.
template <class T> NS::Ref<T> decodeWith(RecordingCoder& coder)
{
    coder.rewind();
    auto object = NS::make<T>();
    if (!object->initWithCoder(coder))
        return {};
    return std::dynamic_pointer_cast<T>(object->awakeAfterUsingCoder(coder));
}

} // namespace fwtest
