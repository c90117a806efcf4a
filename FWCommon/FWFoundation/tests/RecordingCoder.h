#pragma once
// A coder for tests that keeps what is encoded as a plain list: keyed entries (key, kind, value) in the order
// written, or sequential entries (kind, value). It shows the exact fields and their order, and lets a test
// hand-craft malformed input (wrong kinds, missing values) for the decoders. Objects are kept as references;
// the real archivers are exercised by the round-trip tests.

#include "foundation/Coder.h"
#include "foundation/Exception.h"
#include "foundation/Object.h"

#include <QString>
#include <QVariant>
#include <limits>
#include <vector>

namespace fwtest {

struct CodedValue {
    QString key; // empty in sequential coding
    char kind;   // 'o' object, 'b' bool, 'i' int32, 'q' int64, 'd' double, 'c' char, 'I' uint32, 'Q' uint64, 'D' data
    QVariant value;
};

class RecordingCoder : public NS::Coder {
public:
    explicit RecordingCoder(bool keyed) : m_keyed(keyed) {}

    bool allowsKeyedCoding() const override { return m_keyed; }
    std::vector<CodedValue> entries;
    qsizetype cursor = 0;
    bool byref = false;

    // "key:kind key:kind ..." or "kind kind ..." for compact order checks.
    QString layout() const
    {
        QStringList parts;
        for (const auto& e : entries)
            parts << (m_keyed ? e.key + QLatin1Char(':') + QLatin1Char(e.kind) : QString(QLatin1Char(e.kind)));
        return parts.join(QLatin1Char(' '));
    }
    const CodedValue* find(const QString& key) const
    {
        for (const auto& e : entries)
            if (e.key == key)
                return &e;
        return nullptr;
    }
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
    void encodeObject(const QVariant& v, const QString& k) override { entries.push_back({k, 'o', v}); }
    void encodeBool(bool v, const QString& k) override { entries.push_back({k, 'b', v}); }
    void encodeInt32(qint32 v, const QString& k) override { entries.push_back({k, 'i', v}); }
    void encodeInt64(qint64 v, const QString& k) override { entries.push_back({k, 'q', v}); }
    void encodeDouble(double v, const QString& k) override { entries.push_back({k, 'd', v}); }
    bool containsValueForKey(const QString& k) const override { return find(k) != nullptr; }
    QVariant decodeObject(const QString& k) override
    {
        const CodedValue* e = find(k);
        return e ? e->value : QVariant();
    }
    bool decodeBool(const QString& k) override { return integer(k) != 0; }
    qint32 decodeInt32(const QString& k) override
    {
        qint64 v = integer(k);
        if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
            NS::Exception::raise(NS::InvalidUnarchiveOperationException, QStringLiteral("value out of range"));
        return qint32(v);
    }
    qint64 decodeInt64(const QString& k) override { return integer(k); }
    double decodeDouble(const QString& k) override
    {
        const CodedValue* e = find(k);
        if (!e)
            return 0;
        if (e->kind == 'o')
            NS::Exception::raise(NS::InvalidUnarchiveOperationException, QStringLiteral("not a number: %1").arg(k));
        return e->value.toDouble();
    }

    // Sequential
    void encodeChar(qint8 v) override { entries.push_back({{}, 'c', QVariant::fromValue<qint8>(v)}); }
    void encodeInt32(qint32 v) override { entries.push_back({{}, 'i', v}); }
    void encodeUInt32(quint32 v) override { entries.push_back({{}, 'I', v}); }
    void encodeInt64(qint64 v) override { entries.push_back({{}, 'q', v}); }
    void encodeUInt64(quint64 v) override { entries.push_back({{}, 'Q', v}); }
    void encodeDouble(double v) override { entries.push_back({{}, 'd', v}); }
    void encodeData(const QByteArray& v) override { entries.push_back({{}, 'D', v}); }
    void encodeObject(const QVariant& v) override { entries.push_back({{}, 'o', v}); }
    qint8 decodeChar() override { return qint8(next('c').toInt()); }
    qint32 decodeInt32() override { return next('i').toInt(); }
    quint32 decodeUInt32() override { return next('I').toUInt(); }
    qint64 decodeInt64() override { return next('q').toLongLong(); }
    quint64 decodeUInt64() override { return next('Q').toULongLong(); }
    double decodeDouble() override { return next('d').toDouble(); }
    QByteArray decodeData() override { return next('D').toByteArray(); }
    QVariant decodeObject() override { return next('o'); }
    qint64 versionForClassName(const QString& name) const override
    {
        return classVersions.contains(name) ? classVersions.value(name) : NS::ClassRegistry::versionForClassName(name);
    }
    QHash<QString, qint64> classVersions;
    bool isByref() const override { return byref; }

private:
    qint64 integer(const QString& k) const
    {
        const CodedValue* e = find(k);
        if (!e)
            return 0;
        if (e->kind == 'o' || e->kind == 'd')
            NS::Exception::raise(NS::InvalidUnarchiveOperationException, QStringLiteral("not an integer: %1").arg(k));
        return e->value.toLongLong();
    }
    QVariant next(char kind)
    {
        if (cursor >= qsizetype(entries.size()))
            NS::Exception::raise(NS::InvalidUnarchiveOperationException, QStringLiteral("end of stream"));
        const CodedValue& e = entries[size_t(cursor++)];
        if (e.kind != kind)
            NS::Exception::raise(NS::InvalidUnarchiveOperationException,
                                 QStringLiteral("expected type %1, found %2").arg(QString(QLatin1Char(kind)), QString(QLatin1Char(e.kind))));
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

// Decodes an instance of T from the coder the way an unarchiver does: make, init from the coder, then let the
// object replace itself. Nil when the object refuses.
template <class T> NS::Ref<T> decodeWith(RecordingCoder& coder)
{
    coder.rewind();
    auto object = NS::make<T>();
    if (!object->initWithCoder(coder))
        return {};
    return std::dynamic_pointer_cast<T>(object->awakeAfterUsingCoder(coder));
}

} // namespace fwtest
