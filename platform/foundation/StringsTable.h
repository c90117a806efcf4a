#pragma once
// Strings tables: the text files (".strings") that map the keys of user-visible texts to their translations.
//
// The format: UTF-8 (optionally with a byte-order mark) or UTF-16 with a byte-order mark (either byte
// order); entries
//     "key" = "value";
//     "key";                      (the value is the key itself)
//     bare_key = bare_value;      (unquoted words of letters, digits and _ $ + / : . -)
// with /* block */ and // line comments between them. Strings are quoted with " or '; quoted strings take the escapes \n \t \r \a \b \f \v
// \" \' \\, \Uxxxx (one to four hex digits: one UTF-16 unit) and \ooo (one to three octal digits); a
// backslash before any other character stands for that character. A later entry replaces an earlier one
// with the same key. A file in property-list form (XML or binary dictionary of strings) is accepted too.
//
// A broken file answers an error naming the line, never a partial table.

#include <QByteArray>
#include <QHash>
#include <QString>

namespace NS {

class StringsTable {
public:
    using Table = QHash<QString, QString>;

    // True and the table in *out on success; false and "line N: what" in *error otherwise.
    static bool parse(const QByteArray& bytes, Table* out, QString* error = nullptr);
    // As parse, for a file; an unreadable file is an error too.
    static bool parseFile(const QString& path, Table* out, QString* error = nullptr);

    // Decodes the bytes of a strings file to text: UTF-16 by its byte-order mark (or, without one, by a zero
    // byte among the first two), else UTF-8. False with *error for invalid UTF-8 or UTF-16 of odd length.
    static bool decode(const QByteArray& bytes, QString* text, QString* error = nullptr);
};

} // namespace NS
