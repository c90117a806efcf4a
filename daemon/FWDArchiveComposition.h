#pragma once
// What a binary property list ("bplist00") is made of, in the terms its size follows from: the number of
// objects, the references their arrays and dictionaries hold, the bytes of everything else (markers, lengths
// and leaf values), and the number of values a reader counts when it resolves shared references (the count
// the configuration loader limits). The byte size of the list is
//   8 + body + references * R + objects * O + 32,
// R and O being the widths of a reference and an offset, the smallest of 1, 2, 4 and 8 bytes that hold the
// object count and the last offset. So sizes add up: the list that holds two lists' contents is no larger
// than the sum of their compositions, widths taken for the sum (equal leaves are stored once, so sharing
// only makes it smaller).
//
// The configuration file's size limit is checked with these figures before an insert is acknowledged
// (FWDConfigurationSizeLedger): a batch of new objects archived on its own is never smaller than what the
// same objects add to the store's archive, provided its keyed-archive references (UIDs, whose width follows
// the number of archived objects they may name) are counted at the width the whole archive needs, and
// provided only what the store's archive surely holds already is left out: the strings its dictionaries use
// as keys and the entries of its classes (the archive's vocabulary).

#include <QByteArray>
#include <QSet>
#include <optional>

struct FWDArchiveComposition {
    // The keys and class entries of a keyed archive, each string by its bytes in the list.
    struct Vocabulary {
        QSet<QByteArray> strings; // used as dictionary keys or in class entries: leaves the archive holds
        QSet<QByteArray> classes; // the names of its class entries ("$classname")
    };
    // A whole archive's composition with its vocabulary.
    struct Measured;

    quint64 objects = 0;
    quint64 references = 0;
    quint64 body = 0;
    quint64 values = 0; // shared ones counted wherever they are referenced
    // Keyed-archive references (UID objects) whose payload is not in `body` (only their marker is): they
    // count at the width of a number below `objects`, the most a UID of the whole archive can need.
    quint64 archiveReferences = 0;

    // The composition of a binary property list; nullopt when the data is no well-formed one (out-of-range
    // offsets or references, a cycle). For a part that joins a larger archive (`joining`): its UID objects
    // are counted as archiveReferences, and what that archive's vocabulary holds already is left out.
    // `vocabulary` (optional) receives this list's own.
    struct Joining {
        const Vocabulary* known = nullptr;
    };
    static std::optional<FWDArchiveComposition> ofBinaryPropertyList(const QByteArray& data,
                                                                     std::optional<Joining> joining = std::nullopt,
                                                                     Vocabulary* vocabulary = nullptr);

    // The bytes of a list of this composition (see above).
    quint64 propertyListBytes() const;

    FWDArchiveComposition& operator+=(const FWDArchiveComposition& other);
    friend FWDArchiveComposition operator+(FWDArchiveComposition a, const FWDArchiveComposition& b) { return a += b; }
    friend bool operator==(const FWDArchiveComposition&, const FWDArchiveComposition&) = default;
};

struct FWDArchiveComposition::Measured {
    FWDArchiveComposition composition;
    Vocabulary vocabulary;

    static std::optional<Measured> of(const QByteArray& archive);
};
