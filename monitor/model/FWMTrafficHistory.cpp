#include "FWMTrafficHistory.h"

#include "FWMAllocationStatistics.h"
#include "FWMRunLoopPerformer.h"

#include "FWTrafficMeter.h"

#include "foundation/Coder.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

#include <QtEndian>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

NS_DEFINE_CLASS(FWMTrafficHistory, 0)

namespace {

int gRingPosition = 0;
NS::Date gLatestTick = NS::Date::now();
bool gUnarchiveAsLive = false;
// The live histories, in the order they became live. Never destroyed: histories held by other static objects
// leave the list while the program exits.
std::vector<FWMTrafficHistory*>& gLive = *new std::vector<FWMTrafficHistory*>;
// The histories a tick is notifying; one that goes meanwhile is cleared here, so it is not told.
std::vector<FWMTrafficHistory*>* gNotifying = nullptr;
// Section tables (one per direction of every history) come from slabs of a pool. The general allocator keeps
// large freed blocks sorted by size and merges neighbours, so on a heap where tens of thousands of histories
// came and went (a snapshot taken, then released) every new table cost a search that grows with the
// fragmentation; the pool hands out and takes back a table in constant time. A slab goes back to the
// allocator once all its tables are free, so the pool holds no more than the tables in use need, apart from
// partly used slabs. Histories may be released on any thread: the pool is locked.
class SectionTablePool {
public:
    static constexpr size_t kTableBytes = sizeof(void*) * 2 * FWMTrafficHistory::kSectionCount; // 960
    static constexpr int kTablesPerSlab = 64;

    void* allocate()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Slab* slab = m_partial;
        if (!slab) {
            slab = static_cast<Slab*>(std::malloc(sizeof(Slab)));
            if (!slab)
                throw std::bad_alloc();
            slab->prev = slab->next = nullptr;
            slab->free = nullptr;
            slab->used = slab->carved = 0;
            link(slab);
        }
        Block* block = slab->free;
        if (block)
            slab->free = block->nextFree;
        else
            block = &slab->blocks[slab->carved++];
        block->slab = slab;
        if (++slab->used == kTablesPerSlab)
            unlink(slab);
        return block->table;
    }

    void release(void* table)
    {
        if (!table)
            return;
        auto* block = reinterpret_cast<Block*>(static_cast<char*>(table) - offsetof(Block, table));
        std::lock_guard<std::mutex> lock(m_lock);
        Slab* slab = block->slab;
        if (slab->used-- == kTablesPerSlab)
            link(slab);
        if (slab->used == 0 && (slab->prev || slab->next)) { // the last partial slab stays for the next table
            unlink(slab);
            std::free(slab);
            return;
        }
        block->nextFree = slab->free;
        slab->free = block;
    }

private:
    struct Slab;
    struct Block {
        union {
            Slab* slab;      // while the table is in use
            Block* nextFree; // while it is free
        };
        alignas(std::max_align_t) unsigned char table[kTableBytes];
    };
    struct Slab {
        Slab* prev;
        Slab* next;
        Block* free;
        int used;
        int carved;
        Block blocks[kTablesPerSlab];
    };
    // The slabs with a free table.
    void link(Slab* slab)
    {
        slab->prev = nullptr;
        slab->next = m_partial;
        if (m_partial)
            m_partial->prev = slab;
        m_partial = slab;
    }
    void unlink(Slab* slab)
    {
        if (slab->prev)
            slab->prev->next = slab->next;
        else
            m_partial = slab->next;
        if (slab->next)
            slab->next->prev = slab->prev;
        slab->prev = slab->next = nullptr;
    }

    std::mutex m_lock;
    Slab* m_partial = nullptr;
};

// Never destroyed: histories held by other static objects give their tables back while the program exits.
SectionTablePool& tablePool()
{
    static SectionTablePool& pool = *new SectionTablePool;
    return pool;
}

long gInstances = 0;
long gSections32 = 0;
long gSections64 = 0;

constexpr uint64_t kWide = uint64_t(1) << 32;

uint16_t widthFor(uint64_t v)
{
    return v >= kWide ? 8 : v ? 4 : 0;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    const uint64_t s = a + b;
    return s < a ? UINT64_MAX : s;
}

// The class's lines of the allocation statistics, observed from the class's first use on: the live
// histories, and the memory of the objects and of their sections of each width (a section's values and the
// allocation's own bookkeeping).
void observeAllocationStatistics()
{
    static const NS::NotificationCenter::Token token = NS::NotificationCenter::defaultCenter().addObserver(
        FWMPrintAllocationStatisticsNotification, nullptr, [](const NS::Notification&) {
            constexpr double kObject = 960, kOverhead = 40;
            constexpr double kSection32 = 4 * FWMTrafficHistory::kSectionSize, kSection64 = 8 * FWMTrafficHistory::kSectionSize;
            const QString unit = QStringLiteral("B");
            NS::Log(QStringLiteral("FWMTrafficHistory (live): %8ld "), long(FWMTrafficHistory::liveHistoryCount()));
            NS::Log(QStringLiteral("        %@ bytes for objects"),
                    FWFormatValueWithUnit(false, unit, kObject * double(FWMTrafficHistory::instanceCount())));
            NS::Log(QStringLiteral("        %@ in %ld 32-bit sections"),
                    FWFormatValueWithUnit(false, unit, (kSection32 + kOverhead) * double(gSections32)), gSections32);
            NS::Log(QStringLiteral("        %@ in %ld 64-bit sections"),
                    FWFormatValueWithUnit(false, unit, (kSection64 + kOverhead) * double(gSections64)), gSections64);
        });
}

} // namespace


FWMTrafficHistory::Section* FWMTrafficHistory::newSectionTable()
{
    static_assert(sizeof(Section) * kSectionCount <= SectionTablePool::kTableBytes);
    auto* table = static_cast<Section*>(tablePool().allocate());
    std::uninitialized_value_construct_n(table, kSectionCount);
    return table;
}

FWMTrafficHistory::FWMTrafficHistory() : m_accumulatingSince(gLatestTick), m_sections{newSectionTable(), nullptr}
{
    try {
        m_sections[1] = newSectionTable();
    } catch (...) {
        tablePool().release(m_sections[0]);
        throw;
    }
    observeAllocationStatistics();
    ++gInstances;
}

FWMTrafficHistory::~FWMTrafficHistory()
{
    leaveLiveList();
    for (Section* direction : m_sections) {
        for (int i = 0; i < kSectionCount; ++i)
            freeSection(direction[i]);
        tablePool().release(direction);
    }
    --gInstances;
}

void FWMTrafficHistory::freeSection(Section& s)
{
    if (s.width == 4)
        --gSections32;
    else if (s.width == 8)
        --gSections64;
    std::free(s.values);
    s.values = nullptr;
    s.width = 0;
}

void FWMTrafficHistory::makeLive()
{
    if (m_isLive)
        return;
    m_isLive = true;
    gLive.push_back(this);
}

void FWMTrafficHistory::leaveLiveList()
{
    if (!m_isLive)
        return;
    m_isLive = false;
    if (gNotifying)
        for (FWMTrafficHistory*& h : *gNotifying)
            if (h == this)
                h = nullptr;
    // Histories leave mostly in the order they came; search from the back.
    for (size_t i = gLive.size(); i-- > 0;) {
        if (gLive[i] == this) {
            gLive.erase(gLive.begin() + long(i));
            break;
        }
    }
}

int FWMTrafficHistory::baseIndex() const
{
    return m_isLive ? gRingPosition : (m_staticBaseIndex >= 0 ? m_staticBaseIndex : gRingPosition);
}

uint64_t FWMTrafficHistory::sectionValue(const Section& s, int position) const
{
    if (s.width == 4)
        return static_cast<const uint32_t*>(s.values)[position];
    if (s.width == 8)
        return static_cast<const uint64_t*>(s.values)[position];
    return 0;
}

uint64_t FWMTrafficHistory::valueAt(int direction, int slot) const
{
    return sectionValue(m_sections[direction][slot / kSectionSize], slot % kSectionSize);
}

uint64_t FWMTrafficHistory::valueAtAge(int direction, int age) const
{
    return valueAt(direction, (baseIndex() + kSeconds - 1 - age % kSeconds) % kSeconds);
}

void FWMTrafficHistory::store(int direction, int slot, uint64_t v)
{
    Section& s = m_sections[direction][slot / kSectionSize];
    const int position = slot % kSectionSize;
    const uint16_t width = widthFor(v);
    if (width > s.width) {
        void* storage = std::malloc(size_t(width) * kSectionSize);
        if (storage) {
            if (s.width == 4) {
                auto* wide = static_cast<uint64_t*>(storage);
                const auto* narrow = static_cast<const uint32_t*>(s.values);
                for (int i = 0; i < kSectionSize; ++i)
                    wide[i] = narrow[i];
                std::free(s.values);
                --gSections32;
            } else {
                std::memset(storage, 0, size_t(width) * kSectionSize);
                s.nullCount = kSectionSize;
                --m_nullSectionsCount;
            }
            s.values = storage;
            s.width = width;
            (width == 4 ? gSections32 : gSections64)++;
        }
    }
    if (s.width == 0)
        return;
    const uint64_t old = sectionValue(s, position);
    uint64_t stored = v;
    if (s.width == 4) {
        // Widening failed for lack of memory: the largest 32-bit value stands in for a larger one.
        if (v >= kWide)
            stored = 0xFFFFFFFFu;
        static_cast<uint32_t*>(s.values)[position] = uint32_t(stored);
    } else {
        static_cast<uint64_t*>(s.values)[position] = stored;
    }
    if (old == 0 && stored != 0)
        --s.nullCount;
    else if (old != 0 && stored == 0)
        ++s.nullCount;
    if (s.nullCount == kSectionSize) {
        freeSection(s);
        s.nullCount = kSectionSize;
        ++m_nullSectionsCount;
    }
}

void FWMTrafficHistory::addTraffic(const FWMDataAmounts& amounts)
{
    makeLive();
    m_accumulator[0] = FWMSaturatingAdd(m_accumulator[0], amounts.bytes[0]);
    m_accumulator[1] = FWMSaturatingAdd(m_accumulator[1], amounts.bytes[1]);
}

void FWMTrafficHistory::queueEmptyCheck()
{
    if (!m_owner)
        return;
    FWMTrafficHistoryOwner* owner = m_owner;
    NS::ObjectRef target = owner->trafficHistoryOwnerObject();
    if (!target)
        return;
    FWMPerformAfterRunLoop(target, "trafficHistoryIsEmpty", nullptr, [target, owner] {
        (void)target;
        owner->trafficHistoryIsEmpty();
    }, false);
}

void FWMTrafficHistory::poll(const NS::Date& date)
{
    gLatestTick = date;
    std::vector<FWMTrafficHistory*> live = gLive;
    for (FWMTrafficHistory* h : live) {
        for (int d = 0; d < 2; ++d) {
            // A negative accumulator (more subtracted than added) stores as no bytes.
            const int64_t a = h->m_accumulator[d];
            h->store(d, gRingPosition, a > 0 ? uint64_t(a) : 0);
            h->m_accumulator[d] = 0;
        }
        h->m_accumulatingSince = date;
        if (h->m_nullSectionsCount == 2 * kSectionCount)
            h->queueEmptyCheck();
    }
    gRingPosition = (gRingPosition + 1) % kSeconds;
    // An observer may free another live history: that one is cleared from the list and not told.
    std::vector<FWMTrafficHistory*>* outer = gNotifying;
    gNotifying = &live;
    for (FWMTrafficHistory*& h : live)
        if (h)
            h->fwmNotifyObservers(nullptr);
    gNotifying = outer;
}

void FWMTrafficHistory::addDataFrom(const FWMTrafficHistory& other, bool invert)
{
    if (!other.m_isLive) {
        m_accumulatingSince = other.m_accumulatingSince;
        if (m_staticBaseIndex < 0)
            m_staticBaseIndex = other.m_staticBaseIndex;
    } else if (!m_isLive) {
        makeLive();
    }
    for (int d = 0; d < 2; ++d) {
        m_accumulator[d] = FWMSaturatingAdd(m_accumulator[d],
                                            invert ? FWMSaturatingNegate(other.m_accumulator[d]) : other.m_accumulator[d]);
        for (int section = 0; section < kSectionCount; ++section) {
            const Section& o = other.m_sections[d][section];
            if (o.width == 0)
                continue;
            for (int i = 0; i < kSectionSize; ++i) {
                const uint64_t v = other.sectionValue(o, i);
                if (v == 0)
                    continue;
                const int slot = section * kSectionSize + i;
                const uint64_t own = valueAt(d, slot);
                store(d, slot, invert ? (own > v ? own - v : 0) : saturatingAdd(own, v));
            }
        }
    }
    fwmNotifyObservers(nullptr);
    if (m_accumulator[0] == 0 && m_accumulator[1] == 0 && m_nullSectionsCount == 2 * kSectionCount)
        queueEmptyCheck();
}

float FWMTrafficHistory::floatingAverageForDirection(int d, const NS::Date& t) const
{
    const int b = baseIndex();
    const double e = t.timeIntervalSinceDate(m_accumulatingSince);
    double sum = double(valueAt(d, (b + 3599) % kSeconds));
    double weight = 1;
    if (e < 0.5) {
        sum += double(valueAt(d, (b + 3598) % kSeconds));
        weight = 2;
    }
    if (e > 0.02) {
        sum += double(m_accumulator[d]) / e;
        weight += e;
    }
    return float(sum / weight);
}

FWMDataRates FWMTrafficHistory::lastDataRates() const
{
    const int newest = (baseIndex() + 3599) % kSeconds;
    FWMDataRates r;
    r.rate[0] = float(valueAt(0, newest));
    r.rate[1] = float(valueAt(1, newest));
    return r;
}

bool FWMTrafficHistory::isEmpty() const
{
    return m_accumulator[0] == 0 && m_accumulator[1] == 0 && m_nullSectionsCount == 2 * kSectionCount;
}

bool FWMTrafficHistory::hasDataInProperAgeRange(uint64_t location, uint64_t length) const
{
    if (location + length > uint64_t(kSeconds)) {
        if (location >= uint64_t(kSeconds))
            return false;
        length = kSeconds - location;
    }
    const int b = baseIndex();
    for (int d = 0; d < 2; ++d) {
        int slot = int((uint64_t(b) + kSeconds * 2 - location - length) % kSeconds);
        uint64_t left = length;
        while (left > 0) {
            const Section& s = m_sections[d][slot / kSectionSize];
            const int position = slot % kSectionSize;
            if (s.width == 0) {
                const uint64_t skip = std::min<uint64_t>(left, uint64_t(kSectionSize - position));
                left -= skip;
                slot = int((slot + skip) % kSeconds);
                continue;
            }
            if (sectionValue(s, position) != 0)
                return true;
            --left;
            slot = (slot + 1) % kSeconds;
        }
    }
    return false;
}

QByteArray FWMTrafficHistory::historyForDirection(int d) const
{
    QByteArray data;
    data.resize(kSeconds * 2 * int(sizeof(double)));
    auto* points = reinterpret_cast<double*>(data.data());
    for (int age = 0; age < kSeconds; ++age) {
        points[2 * age] = age;
        points[2 * age + 1] = double(valueAtAge(d, age));
    }
    return data;
}

QByteArray FWMTrafficHistory::zeroHistory()
{
    const double points[4] = {0, 0, 3599, 0};
    return QByteArray(reinterpret_cast<const char*>(points), sizeof points);
}

void FWMTrafficHistory::copySectionsFrom(const FWMTrafficHistory& other)
{
    m_nullSectionsCount = 2 * kSectionCount;
    for (int d = 0; d < 2; ++d) {
        for (int i = 0; i < kSectionCount; ++i) {
            const Section& o = other.m_sections[d][i];
            Section& s = m_sections[d][i];
            s.nullCount = o.nullCount;
            if (o.width == 0)
                continue;
            void* storage = std::malloc(size_t(o.width) * kSectionSize);
            if (!storage) {
                s.nullCount = kSectionSize; // the section becomes empty
                continue;
            }
            std::memcpy(storage, o.values, size_t(o.width) * kSectionSize);
            s.values = storage;
            s.width = o.width;
            (s.width == 4 ? gSections32 : gSections64)++;
            --m_nullSectionsCount;
        }
    }
}

NS::ObjectRef FWMTrafficHistory::copy() const
{
    auto h = NS::make<FWMTrafficHistory>();
    if (m_isLive)
        h->makeLive();
    h->m_staticBaseIndex = m_staticBaseIndex;
    h->m_accumulatingSince = m_accumulatingSince;
    h->m_accumulator[0] = m_accumulator[0];
    h->m_accumulator[1] = m_accumulator[1];
    h->copySectionsFrom(*this);
    return h;
}

NS::Ref<FWMTrafficHistory> FWMTrafficHistory::duplicate() const
{
    FWMDuplicationContext context;
    return context.duplicateOf(this);
}

void FWMTrafficHistory::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    FWMModelObject::initWithPrototype(object, context);
    const auto& prototype = static_cast<const FWMTrafficHistory&>(object);
    m_staticBaseIndex = int16_t(prototype.m_isLive ? gRingPosition : prototype.m_staticBaseIndex);
    m_accumulatingSince = prototype.m_accumulatingSince;
    m_accumulator[0] = prototype.m_accumulator[0];
    m_accumulator[1] = prototype.m_accumulator[1];
    copySectionsFrom(prototype);
}

size_t FWMTrafficHistory::allocatedBytes() const
{
    size_t bytes = sizeof(FWMTrafficHistory) + 2 * kSectionCount * sizeof(Section);
    for (const auto& direction : m_sections)
        for (int i = 0; i < kSectionCount; ++i)
            bytes += size_t(direction[i].width) * kSectionSize;
    return bytes;
}

QByteArray FWMTrafficHistory::encodedData() const
{
    QByteArray data;
    data.reserve(kMaxDataSize);
    auto put16 = [&](uint16_t v) {
        const uchar b[2] = {uchar(v >> 8), uchar(v)};
        data.append(reinterpret_cast<const char*>(b), 2);
    };
    put16(kSectionCount);
    put16(kSectionSize);
    for (int d = 0; d < 2; ++d) {
        for (int section = 0; section < kSectionCount; ++section) {
            const Section& s = m_sections[d][section];
            put16(s.width);
            put16(s.nullCount);
            for (int i = 0; i < kSectionSize && s.width; ++i) {
                const uint64_t v = sectionValue(s, i);
                uchar b[8];
                if (s.width == 4) {
                    qToBigEndian(uint32_t(v), b);
                    data.append(reinterpret_cast<const char*>(b), 4);
                } else {
                    qToBigEndian(v, b);
                    data.append(reinterpret_cast<const char*>(b), 8);
                }
            }
        }
    }
    return data;
}

bool FWMTrafficHistory::decodeData(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    if (size < 4)
        return false;
    const uint16_t count = qFromBigEndian<uint16_t>(p);
    const uint16_t sectionSize = qFromBigEndian<uint16_t>(p + 2);
    if (count != kSectionCount || sectionSize != kSectionSize) {
        NS::Log("FWMTrafficHistory: restoring section: sectionsCount=%d sectionSize=%d, expected %d/%d", int(count),
                int(sectionSize), kSectionCount, kSectionSize);
        return false;
    }
    qsizetype offset = 4;
    m_nullSectionsCount = 2 * kSectionCount;
    for (int d = 0; d < 2; ++d) {
        for (int i = 0; i < kSectionCount; ++i) {
            if (size - offset < 4) {
                NS::Log("FWMTrafficHistory: restoring section: only %d bytes in section", int(size - offset));
                return false;
            }
            const uint16_t width = qFromBigEndian<uint16_t>(p + offset);
            const uint16_t nullCount = qFromBigEndian<uint16_t>(p + offset + 2);
            offset += 4;
            if (width != 0 && width != 4 && width != 8) {
                NS::Log("FWMTrafficHistory: restoring section: value width %d, expected 0, 4 or 8", int(width));
                return false;
            }
            const qsizetype needed = qsizetype(width) * kSectionSize;
            if (size - offset < needed) {
                NS::Log("FWMTrafficHistory: restoring section: only %d bytes data, expected %d", int(size - offset),
                        int(needed));
                return false;
            }
            Section& s = m_sections[d][i];
            if (width == 0) {
                // A section that never held a value stores 0, one that was emptied 60; nothing else is
                // an empty section.
                if (nullCount != kSectionSize && nullCount != 0) {
                    NS::Log("FWMTrafficHistory: restoring section: %d zero values in an empty section", int(nullCount));
                    return false;
                }
                s.nullCount = nullCount;
                continue;
            }
            int zeros = 0;
            for (int k = 0; k < kSectionSize; ++k) {
                const uchar* v = p + offset + qsizetype(k) * width;
                if ((width == 4 ? uint64_t(qFromBigEndian<uint32_t>(v)) : qFromBigEndian<uint64_t>(v)) == 0)
                    ++zeros;
            }
            if (zeros != nullCount) {
                NS::Log("FWMTrafficHistory: restoring section: %d zero values stored as %d", zeros, int(nullCount));
                return false;
            }
            if (zeros == kSectionSize) { // nothing to keep
                s.nullCount = kSectionSize;
                offset += needed;
                continue;
            }
            void* storage = std::malloc(size_t(needed));
            if (!storage) {
                NS::Log("FWMTrafficHistory: restoring section: error allocating %d bytes", int(needed));
                return false;
            }
            for (int k = 0; k < kSectionSize; ++k) {
                const uchar* v = p + offset + qsizetype(k) * width;
                if (width == 4)
                    static_cast<uint32_t*>(storage)[k] = qFromBigEndian<uint32_t>(v);
                else
                    static_cast<uint64_t*>(storage)[k] = qFromBigEndian<uint64_t>(v);
            }
            s.values = storage;
            s.width = width;
            s.nullCount = nullCount;
            (width == 4 ? gSections32 : gSections64)++;
            --m_nullSectionsCount;
            offset += needed;
        }
    }
    return true;
}

void FWMTrafficHistory::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeObject(QVariant::fromValue(m_accumulatingSince), QStringLiteral("accumulatingSince"));
    coder.encodeInt32(m_isLive ? gRingPosition : m_staticBaseIndex, QStringLiteral("staticBaseIndex"));
    coder.encodeInt64(m_accumulator[0], QStringLiteral("accumulator-0"));
    coder.encodeInt64(m_accumulator[1], QStringLiteral("accumulator-1"));
    coder.encodeBytes(encodedData(), QStringLiteral("data"));
}

bool FWMTrafficHistory::initWithCoder(NS::Coder& coder)
{
    const QVariant since = coder.decodeObject(QStringLiteral("accumulatingSince"));
    if (since.canConvert<NS::Date>() && since.value<NS::Date>().isValid())
        m_accumulatingSince = since.value<NS::Date>();
    const int32_t base = coder.decodeInt32(QStringLiteral("staticBaseIndex"));
    if (base < -1 || base >= kSeconds) {
        NS::Log("FWMTrafficHistory: restoring: base index %d outside the ring", base);
        return false;
    }
    m_accumulator[0] = coder.decodeInt64(QStringLiteral("accumulator-0"));
    m_accumulator[1] = coder.decodeInt64(QStringLiteral("accumulator-1"));
    if (gUnarchiveAsLive && base >= 0) {
        gRingPosition = base;
        m_staticBaseIndex = -1;
        makeLive();
    } else {
        m_staticBaseIndex = int16_t(base);
    }
    if (!coder.containsValueForKey(QStringLiteral("data"))) {
        NS::Log("no archived history data found");
        return false;
    }
    return decodeData(coder.decodeBytes(QStringLiteral("data")));
}

int FWMTrafficHistory::ringPosition()
{
    return gRingPosition;
}

NS::Date FWMTrafficHistory::latestTick()
{
    return gLatestTick;
}

void FWMTrafficHistory::setUnarchiveAsLiveRecording(bool live)
{
    gUnarchiveAsLive = live;
}

size_t FWMTrafficHistory::liveHistoryCount()
{
    return gLive.size();
}

long FWMTrafficHistory::instanceCount()
{
    return gInstances;
}

long FWMTrafficHistory::sections32Count()
{
    return gSections32;
}

long FWMTrafficHistory::sections64Count()
{
    return gSections64;
}

void FWMTrafficHistory::resetClassState()
{
    gRingPosition = 0;
    gLatestTick = NS::Date::now();
    gUnarchiveAsLive = false;
    for (FWMTrafficHistory* h : gLive)
        h->m_isLive = false;
    gLive.clear();
}
