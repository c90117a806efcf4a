#pragma once
// Internal to PropertyList: the binary ("bplist00") writer, and the date rule both forms share. Its width rule
// is also what the daemon reckons a configuration file's size with (FWDArchiveComposition).
//
// The writer runs in time linear in the size of the tree: one walk lays the values out as a flat object table,
// storing each distinct leaf (string, number, date, data, UID, boolean) once by the hash of its encoded bytes;
// a second walk writes the objects, taking every offset as it goes, and the offset table after them.
// Reference and offset widths are the smallest that hold the object count and the last offset.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <vector>

namespace NS::PropertyListWriter {

// The binary form of plist, or empty data and *error when a value is no property-list value.
QByteArray writeBinary(const QVariant& plist, QString* error);

// The bytes the writer gives a number up to v (a reference, an offset, a UID, an integer): 1, 2, 4 or 8.
int widthFor(quint64 v);

// A binary property list written object by object, for a writer that finishes its objects one after the other
// (the keyed archiver) and should not hold a tree of them: every object goes into the output in its final form
// when it is written, a container with references to objects written before it, each distinct leaf once (by
// the hash of its bytes); finish() adds the offset table and the trailer, naming the root. References are
// written 4 bytes wide; a list of fewer than 65,536 objects is rewritten with narrower ones at the end. What
// it holds besides the output: 4 bytes per object and the leaf table.
class StreamWriter {
public:
    using Ref = quint32;
    static constexpr Ref Failed = ~Ref(0);

    StreamWriter();
    ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // Any property-list value (containers written with their contents); Failed with error() set when it is
    // none or holds none.
    Ref value(const QVariant& value);
    Ref string(const QString& s);
    Ref uid(quint64 value);
    Ref array(const std::vector<Ref>& items);
    // keys and values of the same length, pairs in that order
    Ref dictionary(const std::vector<Ref>& keys, const std::vector<Ref>& values);
    // The whole list with `root` as its top object; empty data with error() set when anything failed.
    QByteArray finish(Ref root);
    const QString& error() const { return m_error; }

private:
    Ref fail(const QString& why);
    Ref leafFrom(qsizetype start);
    Ref container(int type, const std::vector<Ref>& first, const std::vector<Ref>* second);
    void rehash(size_t size);
    QByteArray narrowed(int refSize);

    QByteArray m_out;
    std::vector<quint32> m_offsets;     // per object
    std::vector<bool> m_containers;     // per object: whether it holds references
    std::vector<quint32> m_slots;       // the leaf table: object numbers plus one (0: free), a power of two
    size_t m_leafCount = 0;
    QString m_error;
};

// The seconds a property list stores for value (an NS::Date); false and *error when the date lies outside
// what both forms can hold (see PropertyListReader.h for the distant dates).
bool writtenDate(const QVariant& value, double* seconds, QString* error);

} // namespace NS::PropertyListWriter
