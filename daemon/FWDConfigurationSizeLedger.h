#pragma once
// Keeps track of how large the store's configuration file would be, so that an insert the next save could
// not write is refused before it is acknowledged (FWDSettings asks before it stores a client's objects).
//
// The figure is never below the truth: the composition of the archive the store last was (measured by a
// save, whether it was written or refused, or read at start) plus, for the objects that entered the store
// since that snapshot was taken, what they add at most (FWDArchiveComposition): copies of them archived
// together, as a save's snapshot holds them, each with an identifier of the largest size when it has none
// yet and with its entry in the store's dictionary; only the keys and class entries the store's archive
// holds already are left out. Deletions and updates that shrink the store count only once a save has
// measured it again. So near the limit an insert may be refused that would just have fit, until the save
// under way has measured the store; none is acknowledged that would not.
//
// The limits are checked with a margin of 1/64: preferences are not counted as they change, and a key or
// class whose last user was deleted since the measure would be stored again. When nothing is known of the
// store (a store replaced by a file of another format, a test), the first question measures it by
// archiving a snapshot.
//
// Main thread, except snapshotMeasured (the saving thread).

#include "FWDArchiveComposition.h"

#include "FWModelObject.h"

#include <QList>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class FWDConfigurationSizeLedger {
public:
    using ObjectList = QList<NS::Ref<FWModelObject>>;
    // Which snapshot a measurement belongs to.
    struct Stamp {
        quint64 generation = 0;
        quint64 sequence = 0;
    };

    // Archives a snapshot of the store as it is and answers its measure (nullopt: no store).
    void setMeasureStore(std::function<std::optional<FWDArchiveComposition::Measured>()> measure);
    // The store was replaced as a whole (start, restore); `loaded` measures the archive it was loaded from,
    // when that archive is the one a save would write (nullopt: measured at the first question).
    void storeWasReplaced(std::optional<FWDArchiveComposition::Measured> loaded);
    // An object entered the store (insert, update, an alert's rule, the daemon's own); counted at the next
    // question unless it was asked about.
    void noteStoredObject(const NS::Ref<FWModelObject>& object);
    // Why the store cannot take these objects (its file would be beyond FWDConfigurationFileLimits), or
    // empty: then they are counted as stored.
    QString refusalForNewObjects(const ObjectList& objects);
    // A snapshot is being taken for a save.
    Stamp stampSnapshot();
    // The archive of the stamped snapshot measures so; `refusal` says why its save was refused as beyond the
    // limits (empty when it fit). Any thread.
    void snapshotMeasured(Stamp stamp, const FWDArchiveComposition::Measured& measured, const QString& refusal);
private:
    // What objects add at most to an archive of that vocabulary (may be null), the dictionary entry of each
    // included; nullopt with *error when one cannot be archived. `learned` receives the vocabulary they bring.
    static std::optional<FWDArchiveComposition> growthOf(const ObjectList& objects,
                                                         const FWDArchiveComposition::Vocabulary* known,
                                                         QString* error, FWDArchiveComposition::Vocabulary* learned);
    struct Entry {
        quint64 sequence;
        FWDArchiveComposition growth;
    };
    struct Uncounted {
        quint64 sequence;
        NS::Ref<FWModelObject> object;
    };
    bool ensureBase();
    bool countUncounted(QString* error);
    FWDArchiveComposition currentLocked() const;
    void setBaseLocked(const FWDArchiveComposition::Measured& measured, quint64 sequence);
    void learnLocked(const FWDArchiveComposition::Vocabulary& learned);

    std::mutex m_lock;
    std::function<std::optional<FWDArchiveComposition::Measured>()> m_measure;
    quint64 m_generation = 0;
    quint64 m_sequence = 0;
    std::optional<FWDArchiveComposition> m_base;
    // The base's, and what objects counted since brought: keys and classes the store's archive holds (unless
    // every object that uses one was deleted since, which the margin covers).
    std::shared_ptr<const FWDArchiveComposition::Vocabulary> m_vocabulary;
    quint64 m_baseSequence = 0;
    QString m_baseRefusal;
    std::deque<Entry> m_entries;
    std::deque<Uncounted> m_uncounted;
    QSet<const FWModelObject*> m_asked; // counted when asked about; stored right after
    ObjectList m_askedObjects;          // holds them, so that no other object takes their address
};
