#pragma once
// Builds DNS messages byte by byte for tests, seeds and benchmarks: a header, questions and records with
// plain (uncompressed) names, compression pointers where asked, and raw bytes for broken messages.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <arpa/inet.h>
#include <cstdint>

namespace dnstest {

class Message {
public:
    enum Section { Questions = 4, Answers = 6, Authority = 8, Additional = 10 };

    Message(uint16_t id, bool response)
    {
        m_bytes = QByteArray(12, '\0');
        put16(0, id);
        if (response)
            m_bytes[2] = char(0x81), m_bytes[3] = char(0x80);
        else
            m_bytes[2] = 0x01;
    }

    // A name in wire form, label by label; a trailing "@offset" part ends it with a pointer instead.
    Message& name(const QString& dotted)
    {
        QString text = dotted;
        int pointer = -1;
        if (const qsizetype at = text.indexOf(QLatin1Char('@')); at >= 0) {
            pointer = text.mid(at + 1).toInt();
            text = text.left(at);
        }
        for (const QString& label : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
            const QByteArray bytes = label.toUtf8();
            m_bytes.append(char(bytes.size()));
            m_bytes.append(bytes);
        }
        if (pointer >= 0) {
            m_bytes.append(char(0xC0 | (pointer >> 8)));
            m_bytes.append(char(pointer & 0xFF));
        } else {
            m_bytes.append('\0');
        }
        return *this;
    }
    Message& question(const QString& owner, uint16_t type = 1, uint16_t qclass = 1)
    {
        name(owner);
        append16(type);
        append16(qclass);
        return count(Questions, 1);
    }
    Message& record(const QString& owner, uint16_t type, const QByteArray& data, uint16_t rclass = 1,
                    Section section = Answers)
    {
        name(owner);
        append16(type);
        append16(rclass);
        append16(0), append16(300); // TTL
        append16(uint16_t(data.size()));
        m_bytes.append(data);
        return count(section, 1);
    }
    Message& a(const QString& owner, const QString& address, uint16_t rclass = 1, Section section = Answers)
    {
        QByteArray data(4, '\0');
        inet_pton(AF_INET, address.toLatin1().constData(), data.data());
        return record(owner, 1, data, rclass, section);
    }
    Message& aaaa(const QString& owner, const QString& address, Section section = Answers)
    {
        QByteArray data(16, '\0');
        inet_pton(AF_INET6, address.toLatin1().constData(), data.data());
        return record(owner, 28, data, 1, section);
    }
    Message& cname(const QString& owner, const QString& target, Section section = Answers)
    {
        Message data(0, false);
        data.m_bytes.clear();
        data.name(target);
        return record(owner, 5, data.m_bytes, 1, section);
    }
    Message& count(Section section, int add)
    {
        put16(section, uint16_t(get16(section) + add));
        return *this;
    }
    Message& setCount(Section section, uint16_t value)
    {
        put16(section, value);
        return *this;
    }
    Message& raw(const QByteArray& bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    Message& truncate(qsizetype size)
    {
        m_bytes.truncate(size);
        return *this;
    }
    qsizetype size() const { return m_bytes.size(); }
    QByteArray bytes() const { return m_bytes; }
    // With the two-byte length prefix of DNS over TCP.
    QByteArray streamBytes() const
    {
        QByteArray s(2, '\0');
        s[0] = char(m_bytes.size() >> 8), s[1] = char(m_bytes.size() & 0xFF);
        return s + m_bytes;
    }

private:
    void append16(uint16_t v)
    {
        m_bytes.append(char(v >> 8));
        m_bytes.append(char(v & 0xFF));
    }
    void put16(int at, uint16_t v)
    {
        m_bytes[at] = char(v >> 8);
        m_bytes[at + 1] = char(v & 0xFF);
    }
    uint16_t get16(int at) const { return uint16_t(uchar(m_bytes[at]) << 8 | uchar(m_bytes[at + 1])); }

    QByteArray m_bytes;
};

} // namespace dnstest
