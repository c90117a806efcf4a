// Packets from the kernel extension's capture queue as a running capture turns them into pcap records: the
// 88-byte header (addresses, family, protocol, socket, process, mode) and the payload come from the kernel
// side and are taken as they are. Each input is a sequence of batches; every packet is a header followed by
// its payload. The records written must tile the buffer exactly, each with a record header whose lengths
// agree with what follows; half the inputs go on through a file so the write path runs too.

#include "FuzzSupport.h"

#include "FWMDataModel.h"
#include "FWMLiveDataSource.h"
#include "FWMTrafficDump.h"

#include "foundation/Clock.h"

#include <cstdlib>
#include <cstring>

namespace {

NS::Ref<FWMLiveDataSource> gSource;
uint32_t gSequence = 0;

uint32_t read32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The pcap records in `buffer`: each a 16-byte header whose captured length is what follows it, never more
// than the original length.
void checkRecords(const QByteArray& buffer)
{
    qsizetype at = 0;
    while (at < buffer.size()) {
        if (buffer.size() - at < FWMTrafficDump::kRecordHeaderSize)
            abort();
        const uint32_t captured = read32(buffer.constData() + at + 8);
        const uint32_t original = read32(buffer.constData() + at + 12);
        if (captured > original || captured > uint32_t(buffer.size() - at - FWMTrafficDump::kRecordHeaderSize))
            abort();
        at += FWMTrafficDump::kRecordHeaderSize + captured;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    NS::Clock::useVirtualTime(800000000.5);
    gSource = NS::make<FWMLiveDataSource>();
    gSource->setSocketListCopier(nullptr);
    gSource->setProcessInfoProvider([](int32_t pid, FWMProcessInfo* info) {
        info->uid = uint32_t(pid % 3 == 0 ? 0 : 500 + pid % 7);
        info->path = QStringLiteral("/usr/bin/tool%1").arg(pid % 5);
        return pid % 11 != 0;
    });
    FWMDataModel::setSharedPreferenceSource([](const QString&) { return QVariant(); });
    FWMDataModel::setMonitorUserID(501);
    gSource->setIsEnabled(true);
    FWMDataSource::setSharedInstance(gSource);
    // Handshakes draw their initial sequence numbers; a fixed series keeps runs repeatable.
    FWMTrafficDump::setInitialSequenceNumberSource([] { return gSequence = gSequence * 1103515245u + 12345u; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    gSequence = 1;
    const bool toFile = data[0] & 1;
    FWFuzz::Chunks chunks(data + 1, size - 1);
    auto dump = NS::make<FWMTrafficDump>();
    if (toFile)
        dump->setLogFilePath(QStringLiteral("/dev/null"));
    while (!chunks.atEnd()) {
        // A batch: chunks until an empty one.
        FWSniffedPacketList batch;
        while (!chunks.atEnd()) {
            const std::string bytes = chunks.next();
            if (bytes.empty())
                break;
            auto packet = NS::make<FWSniffedPacket>();
            const size_t headerLength = std::min(bytes.size(), size_t(FWSniffedPacket::headerLength()));
            std::memcpy(&packet->header(), bytes.data(), headerLength);
            packet->setHeaderComplete(headerLength == FWSniffedPacket::headerLength());
            if (bytes.size() > headerLength)
                packet->addBytes(bytes.data() + headerLength, uint32_t(bytes.size() - headerLength));
            batch.append(packet);
        }
        dump->handlePackets(batch);
        if (toFile && dump->hasOpenFile() && !dump->buffer().isEmpty())
            abort(); // a file takes every record of a batch
        checkRecords(dump->buffer());
        NS::Clock::advance(0.25);
    }
    for (int direction = 0; direction < 2; ++direction)
        if (dump->dumpedTotalForDirection(direction) < 0)
            abort();
    dump.reset();
    FWMDataModel::flushLiveDataModel();
    return 0;
}
