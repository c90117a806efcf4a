#include "FWDConfigurationSizeLedger.h"

#include "FWDConfigurationArchive.h"

#include "foundation/KeyedArchiver.h"

#include <limits>

namespace {

// Objects archived together when their size is taken: the values they share are counted once per batch,
// and a batch's archive stays small.
constexpr qsizetype BatchSize = 1000;

// What an object's entry in the store's dictionary adds beyond the object: its key (the base identifier in
// decimal, up to 20 digits, with its length) and the UID that names it, each an object with an offset and
// a reference from the arrays of the archive.
FWDArchiveComposition dictionaryEntry()
{
    FWDArchiveComposition c;
    c.objects = 2;
    c.references = 2;
    c.body = 23 + 1;
    c.archiveReferences = 1;
    c.values = 3;
    return c;
}

// The markers of the store's arrays ($objects, the dictionary's keys and values) grow with their counts.
constexpr quint64 MarkerGrowth = 3 * 9;

} // namespace

using Measured = FWDArchiveComposition::Measured;
using Vocabulary = FWDArchiveComposition::Vocabulary;

void FWDConfigurationSizeLedger::setMeasureStore(std::function<std::optional<Measured>()> measure)
{
    std::lock_guard guard(m_lock);
    m_measure = std::move(measure);
}

void FWDConfigurationSizeLedger::setBaseLocked(const Measured& measured, quint64 sequence)
{
    m_base = measured.composition;
    m_vocabulary = std::make_shared<const Vocabulary>(measured.vocabulary);
    m_baseSequence = sequence;
    while (!m_entries.empty() && m_entries.front().sequence <= sequence)
        m_entries.pop_front();
    while (!m_uncounted.empty() && m_uncounted.front().sequence <= sequence)
        m_uncounted.pop_front();
}

void FWDConfigurationSizeLedger::storeWasReplaced(std::optional<Measured> loaded)
{
    std::lock_guard guard(m_lock);
    ++m_generation;
    m_base.reset();
    m_vocabulary.reset();
    m_baseSequence = m_sequence;
    if (loaded)
        setBaseLocked(*loaded, m_sequence);
    m_baseRefusal.clear();
    m_entries.clear();
    m_uncounted.clear();
    m_asked.clear();
    m_askedObjects.clear();
}

void FWDConfigurationSizeLedger::noteStoredObject(const NS::Ref<FWModelObject>& object)
{
    if (!object)
        return;
    std::lock_guard guard(m_lock);
    if (m_asked.remove(object.get()))
        return;
    m_uncounted.push_back({++m_sequence, object});
}

FWDConfigurationSizeLedger::Stamp FWDConfigurationSizeLedger::stampSnapshot()
{
    std::lock_guard guard(m_lock);
    m_asked.clear();
    m_askedObjects.clear();
    return {m_generation, m_sequence};
}

void FWDConfigurationSizeLedger::snapshotMeasured(Stamp stamp, const Measured& measured, const QString& refusal)
{
    std::lock_guard guard(m_lock);
    if (stamp.generation != m_generation || (m_base && stamp.sequence < m_baseSequence))
        return; // another store's, or older than what is known
    setBaseLocked(measured, stamp.sequence);
    m_baseRefusal = refusal;
}

void FWDConfigurationSizeLedger::learnLocked(const Vocabulary& learned)
{
    const bool news = !m_vocabulary || !m_vocabulary->strings.contains(learned.strings)
                      || !m_vocabulary->classes.contains(learned.classes);
    if (!news)
        return;
    auto merged = std::make_shared<Vocabulary>(m_vocabulary ? *m_vocabulary : Vocabulary{});
    merged->strings.unite(learned.strings);
    merged->classes.unite(learned.classes);
    m_vocabulary = merged;
}

std::optional<FWDArchiveComposition> FWDConfigurationSizeLedger::growthOf(const ObjectList& objects,
                                                                          const Vocabulary* known, QString* error,
                                                                          Vocabulary* learned)
{
    FWDArchiveComposition total;
    for (qsizetype start = 0; start < objects.size(); start += BatchSize) {
        QVariantList batch;
        const qsizetype end = std::min(objects.size(), start + BatchSize);
        batch.reserve(end - start);
        // Copies, as a save's snapshot holds them: what a copy does not share, the archive holds each time.
        // An object without identifier gets its own when stored: here one of the largest (and each its
        // own, as equal numbers would be stored once).
        for (qsizetype i = start; i < end; ++i) {
            auto copy = std::static_pointer_cast<FWModelObject>(objects[i]->copy());
            if (!copy->modelObjectID())
                copy->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(
                    quint64(std::numeric_limits<qint64>::max()) - quint64(i), 1));
            batch.append(NS::wrap(copy));
        }
        QString why;
        const QByteArray archive = NS::KeyedArchiver::archivedDataWithRootObject(batch, &why);
        const std::optional<FWDArchiveComposition> c =
            archive.isEmpty() ? std::nullopt
                              : FWDArchiveComposition::ofBinaryPropertyList(
                                    archive, FWDArchiveComposition::Joining{known}, learned);
        if (!c) {
            if (error)
                *error = why.isEmpty() ? QStringLiteral("an object cannot be archived") : why;
            return std::nullopt;
        }
        total += *c;
        for (qsizetype i = start; i < end; ++i)
            total += dictionaryEntry();
    }
    return total;
}

bool FWDConfigurationSizeLedger::ensureBase()
{
    std::function<std::optional<Measured>()> measure;
    quint64 generation = 0;
    Stamp stamp;
    {
        std::lock_guard guard(m_lock);
        if (m_base)
            return true;
        measure = m_measure;
        generation = m_generation;
        stamp = {m_generation, m_sequence};
    }
    const std::optional<Measured> measured = measure ? measure() : std::nullopt;
    std::lock_guard guard(m_lock);
    if (measured && generation == m_generation && !m_base)
        setBaseLocked(*measured, stamp.sequence);
    return bool(m_base);
}

// The objects that entered the store without being asked about are counted now, in batches.
bool FWDConfigurationSizeLedger::countUncounted(QString* error)
{
    ObjectList objects;
    quint64 last = 0;
    std::shared_ptr<const Vocabulary> known;
    {
        std::lock_guard guard(m_lock);
        for (const Uncounted& u : m_uncounted)
            objects.append(u.object);
        last = m_uncounted.empty() ? 0 : m_uncounted.back().sequence;
        known = m_vocabulary;
    }
    if (objects.isEmpty())
        return true;
    Vocabulary learned;
    const std::optional<FWDArchiveComposition> growth = growthOf(objects, known.get(), error, &learned);
    if (!growth)
        return false;
    std::lock_guard guard(m_lock);
    learnLocked(learned);
    while (!m_uncounted.empty() && m_uncounted.front().sequence <= last)
        m_uncounted.pop_front();
    if (last > m_baseSequence)
        m_entries.push_back({last, *growth});
    return true;
}

FWDArchiveComposition FWDConfigurationSizeLedger::currentLocked() const
{
    FWDArchiveComposition total = m_base.value_or(FWDArchiveComposition{});
    for (const Entry& entry : m_entries)
        if (entry.sequence > m_baseSequence)
            total += entry.growth;
    return total;
}

QString FWDConfigurationSizeLedger::refusalForNewObjects(const ObjectList& objects)
{
    {
        std::lock_guard guard(m_lock);
        m_asked.clear(); // those of an earlier question were stored (or not) by now
        m_askedObjects.clear();
    }
    if (objects.isEmpty() || !ensureBase())
        return QString(); // nothing to measure against: no store to save
    QString error;
    if (!countUncounted(&error))
        return QStringLiteral("a stored object cannot be archived: %1").arg(error);
    std::shared_ptr<const Vocabulary> known;
    {
        std::lock_guard guard(m_lock);
        known = m_vocabulary;
    }
    Vocabulary learned;
    const std::optional<FWDArchiveComposition> growth = growthOf(objects, known.get(), &error, &learned);
    if (!growth)
        return QStringLiteral("it cannot be archived: %1").arg(error);

    const NS::DecodingLimits limits = FWDConfigurationFileLimits();
    std::lock_guard guard(m_lock);
    if (!m_baseRefusal.isEmpty()) // the store's last save was refused: it is beyond the limits already
        return m_baseRefusal;
    FWDArchiveComposition after = currentLocked() + *growth;
    after.body += MarkerGrowth;
    // The margin keeps room for what is not counted as it changes (preferences).
    const quint64 bytesMargin = quint64(limits.maxTotalSize) / 64;
    const quint64 bytes = after.propertyListBytes();
    if (bytes + bytesMargin > quint64(limits.maxTotalSize))
        return QStringLiteral("its file would be about %1 bytes, and a configuration file holds at most %2 bytes")
            .arg(bytes + 16)
            .arg(quint64(limits.maxTotalSize) + 16 - bytesMargin);
    const quint64 valuesMargin = quint64(limits.maxPropertyListValues) / 64;
    if (after.values + valuesMargin > quint64(limits.maxPropertyListValues))
        return QStringLiteral("its file would hold about %1 values, and a configuration file holds at most %2")
            .arg(after.values)
            .arg(quint64(limits.maxPropertyListValues) - valuesMargin);
    m_entries.push_back({++m_sequence, *growth});
    learnLocked(learned);
    for (const NS::Ref<FWModelObject>& object : objects) {
        m_asked.insert(object.get());
        m_askedObjects.append(object);
    }
    return QString();
}
