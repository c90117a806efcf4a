#pragma once
// A coder for tests that records what an object encodes (keys, type codes and values, in order) and can
// replay the recorded values to a decoder, keyed or sequential. It shows the exact fields and their order
// without depending on an archive format.

#include "foundation/Coder.h"
#include "foundation/Exception.h"

#include <QStringList>
#include <QVariant>

class CodingRecorder : public NS::Coder {
public:
    struct Entry {
        QString key;  // empty in sequential coding
        char type;    // 'i' int32, 'I' uint32, 'q' int64, 'Q' uint64, 'd' double, 'c' char, 'B' bool, '@' object
        QVariant value;
    };

    explicit CodingRecorder(bool keyed) : m_keyed(keyed) {}

    bool allowsKeyedCoding() const override { return m_keyed; }
    QList<Entry> entries;

    // "key:type" (keyed) or "type" (sequential) per entry, in order.
    QStringList layout() const
    {
        QStringList out;
        for (const auto& e : entries)
            out.append(m_keyed ? e.key + QLatin1Char(':') + QLatin1Char(e.type) : QString(QLatin1Char(e.type)));
        return out;
    }

    // Keyed.
    void encodeObject(const QVariant& v, const QString& k) override { entries.append({k, '@', v}); }
    void encodeBool(bool v, const QString& k) override { entries.append({k, 'B', v}); }
    void encodeInt32(qint32 v, const QString& k) override { entries.append({k, 'i', v}); }
    void encodeInt64(qint64 v, const QString& k) override { entries.append({k, 'q', v}); }
    void encodeDouble(double v, const QString& k) override { entries.append({k, 'd', v}); }
    bool containsValueForKey(const QString& k) const override { return find(k) != nullptr; }
    QVariant decodeObject(const QString& k) override { return valueFor(k, '@'); }
    bool decodeBool(const QString& k) override { return valueFor(k, 'B').toBool(); }
    qint32 decodeInt32(const QString& k) override { return qint32(valueFor(k, 'i').toLongLong()); }
    qint64 decodeInt64(const QString& k) override { return valueFor(k, 'q').toLongLong(); }
    double decodeDouble(const QString& k) override { return valueFor(k, 'd').toDouble(); }

    // Sequential.
    void encodeChar(qint8 v) override { entries.append({{}, 'c', int(v)}); }
    void encodeInt32(qint32 v) override { entries.append({{}, 'i', v}); }
    void encodeUInt32(quint32 v) override { entries.append({{}, 'I', v}); }
    void encodeInt64(qint64 v) override { entries.append({{}, 'q', v}); }
    void encodeUInt64(quint64 v) override { entries.append({{}, 'Q', v}); }
    void encodeDouble(double v) override { entries.append({{}, 'd', v}); }
    void encodeObject(const QVariant& v) override { entries.append({{}, '@', v}); }
    qint8 decodeChar() override { return qint8(next('c').toInt()); }
    qint32 decodeInt32() override { return next('i').toInt(); }
    quint32 decodeUInt32() override { return next('I').toUInt(); }
    qint64 decodeInt64() override { return next('q').toLongLong(); }
    quint64 decodeUInt64() override { return next('Q').toULongLong(); }
    double decodeDouble() override { return next('d').toDouble(); }
    QVariant decodeObject() override { return next('@'); }

    qint64 versionForClassName(const QString& name) const override { return classVersions.value(name, -1); }
    QHash<QString, qint64> classVersions;

private:
    const Entry* find(const QString& k) const
    {
        for (const auto& e : entries)
            if (e.key == k)
                return &e;
        return nullptr;
    }
    // Keyed values of another type than asked for raise, as a real unarchiver does.
    QVariant valueFor(const QString& k, char type) const
    {
        const Entry* e = find(k);
        if (!e)
            return {};
        if (e->type != type)
            throw NS::Exception(NS::InvalidUnarchiveOperationException, QStringLiteral("wrong type for ") + k);
        return e->value;
    }
    QVariant next(char type)
    {
        if (m_next >= entries.size() || entries[m_next].type != type)
            throw NS::Exception(NS::InvalidUnarchiveOperationException, QStringLiteral("sequential type mismatch"));
        return entries[m_next++].value;
    }

    bool m_keyed;
    qsizetype m_next = 0;
};
