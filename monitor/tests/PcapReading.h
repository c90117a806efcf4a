#pragma once
// Capture files read back the way packet analysers read them: through libpcap.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <pcap/pcap.h>
#include <string>
#include <vector>

namespace montest {

// One record as libpcap reads it.
struct PcapRecord {
    long seconds = 0;
    long microseconds = 0;
    uint32_t capturedLength = 0;
    uint32_t wireLength = 0;
    QByteArray bytes;
};
struct PcapFile {
    bool opened = false;
    int linkType = -1;
    int major = 0, minor = 0;
    std::vector<PcapRecord> records;
    std::string error;
};
inline PcapFile readWithLibpcap(const QString& path)
{
    PcapFile file;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_open_offline(QFile::encodeName(path).constData(), error);
    if (!p) {
        file.error = error;
        return file;
    }
    file.opened = true;
    file.linkType = pcap_datalink(p);
    file.major = pcap_major_version(p);
    file.minor = pcap_minor_version(p);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int r;
    while ((r = pcap_next_ex(p, &header, &data)) == 1)
        file.records.push_back({long(header->ts.tv_sec), long(header->ts.tv_usec), header->caplen, header->len,
                                QByteArray(reinterpret_cast<const char*>(data), int(header->caplen))});
    if (r == PCAP_ERROR)
        file.error = pcap_geterr(p);
    pcap_close(p);
    return file;
}

inline uint16_t be16(const QByteArray& b, int at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }
inline uint32_t be32(const QByteArray& b, int at) { return uint32_t(be16(b, at)) << 16 | be16(b, at + 2); }

} // namespace montest
