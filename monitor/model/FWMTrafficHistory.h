#pragma once
// Bytes received and sent in each second of the last hour: 3600 one-second slots per direction, in a ring
// whose position all live histories share and the model's clock advances once a second (poll). Storage is
// sparse: 60 sections of 60 seconds per direction, each absent while all its values are 0, 4 bytes a value
// while every value fits in 32 bits, 8 bytes otherwise (a section never narrows from 8 to 4).
//
// A live history follows the shared ring; a frozen one (a snapshot's) keeps the ring position at which it
// was frozen (staticBaseIndex), so ages stay relative to that moment. Age 0 is the newest completed second.
//
// The stored form ("data" of the keyed archive) is, big-endian: u16 section count (60), u16 section size
// (60), then for direction 0 and then 1, for each section in ring order: u16 value width (0, 4 or 8), u16
// number of zero values, and width x 60 bytes of values. Reading refuses anything else with a log line.

#include "FWMConnectionRecords.h"
#include "FWMModelObject.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class FWMTrafficHistoryOwner {
public:
    virtual ~FWMTrafficHistoryOwner() = default;
    // Queued to the end of the run-loop pass when the history became empty; the owner checks again.
    virtual void trafficHistoryIsEmpty() = 0;
    virtual NS::ObjectRef trafficHistoryOwnerObject() = 0;
};

class FWMTrafficHistory : public FWMModelObject {
    NS_OBJECT(FWMTrafficHistory, FWMModelObject)
public:
    static constexpr int kSeconds = 3600;
    static constexpr int kSectionCount = 60;
    static constexpr int kSectionSize = 60;
    static constexpr int kMaxDataSize = 4 + 2 * kSectionCount * (4 + 8 * kSectionSize); // 58,084

    FWMTrafficHistory();
    ~FWMTrafficHistory() override;
    FWMTrafficHistory(const FWMTrafficHistory&) = delete;
    FWMTrafficHistory& operator=(const FWMTrafficHistory&) = delete;

    // Makes the history live when it is not and adds the amounts to the current second.
    void addTraffic(const FWMDataAmounts& amounts);
    // Adds (or subtracts) another history second by second; values never go below 0.
    void addDataFrom(const FWMTrafficHistory& other, bool invertBeforeAdd);
    float floatingAverageForDirection(int direction, const NS::Date& date) const;
    FWMDataRates lastDataRates() const; // the newest completed second of both directions
    bool isEmpty() const;
    // Whether any second of ages location .. location + length - 1 holds bytes.
    bool hasDataInProperAgeRange(uint64_t location, uint64_t length) const;
    // 3600 points of two doubles (age in seconds, bytes), age 0 first.
    QByteArray historyForDirection(int direction) const;
    static QByteArray zeroHistory();

    // The value of second `slot` (0..3599 of the ring) of a direction.
    uint64_t valueAt(int direction, int slot) const;
    // The value at an age (0 = newest completed second).
    uint64_t valueAtAge(int direction, int age) const;

    bool isLiveRecording() const { return m_isLive; }
    int16_t staticBaseIndex() const { return m_staticBaseIndex; }
    int baseIndex() const; // ring position (live) or staticBaseIndex
    const NS::Date& accumulatingSince() const { return m_accumulatingSince; }
    int64_t accumulator(int direction) const { return m_accumulator[direction]; }
    int32_t nullSectionsCount() const { return m_nullSectionsCount; }
    uint16_t sectionWidth(int direction, int section) const { return m_sections[direction][section].width; }
    size_t allocatedBytes() const; // the object and its sections

    FWMTrafficHistoryOwner* owner() const { return m_owner; }
    void setOwner(FWMTrafficHistoryOwner* owner) { m_owner = owner; }

    NS::ObjectRef copy() const override;         // same live state, deep copy of the sections
    NS::Ref<FWMTrafficHistory> duplicate() const; // a frozen copy for a snapshot
    // The same frozen copy, made by a duplication walk: frozen at the ring position of this moment when
    // the prototype is live, else at the prototype's.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;
    QByteArray encodedData() const;
    // Reads the "data" form into this (empty) history; false with a log line when it is not sound.
    bool decodeData(const QByteArray& data);

    // The clock tick: stores every live history's current second, advances the shared ring and tells the
    // live histories' observers.
    static void poll(const NS::Date& date);
    static int ringPosition();
    static NS::Date latestTick();
    static void setUnarchiveAsLiveRecording(bool live);
    static size_t liveHistoryCount();
    static long instanceCount();
    static long sections32Count();
    static long sections64Count();
    // Ring at 0, no live histories, latest tick now (tests start from here).
    static void resetClassState();

private:
    struct Section {
        uint16_t width = 0;
        uint16_t nullCount = 0;
        void* values = nullptr;
    };
    void store(int direction, int slot, uint64_t value);
    void freeSection(Section& s);
    void makeLive();
    void leaveLiveList();
    void queueEmptyCheck();
    void copySectionsFrom(const FWMTrafficHistory& other);
    static Section* newSectionTable();
    uint64_t sectionValue(const Section& s, int position) const;

    FWMTrafficHistoryOwner* m_owner = nullptr;
    bool m_isLive = false;
    int16_t m_staticBaseIndex = -1;
    NS::Date m_accumulatingSince;
    int64_t m_accumulator[2] = {0, 0};
    // One table of sections per direction, from a pool of tables (see the source): a history is made for every
    // connection and every summary, in bursts of tens of thousands when a snapshot is taken.
    Section* m_sections[2];
    int32_t m_nullSectionsCount = 2 * kSectionCount;
};
