#include "kernel/Mbuf.h"
#include "kernel/sim/SimMbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace KPI;

namespace {

// Every test checks that it freed each mbuf it made, exactly once.
class MbufTest : public ::testing::Test {
protected:
    void SetUp() override { m_before = mbufStats(); }
    void TearDown() override
    {
        MbufStats after = mbufStats();
        EXPECT_EQ(after.live(), m_before.live()) << "mbufs leaked";
        EXPECT_EQ(after.doubleFrees, m_before.doubleFrees + m_expectedDoubleFrees);
    }
    MbufStats m_before;
    uint64_t m_expectedDoubleFrees = 0;
};

mbuf_tag_id_t tagId()
{
    mbuf_tag_id_t id = 0;
    EXPECT_EQ(mbuf_tag_id_find("io.example.test-tag", &id), 0);
    return id;
}

TEST_F(MbufTest, ChainCarriesBytesAcrossMbufsWithPacketLength)
{
    std::string text(600, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    mbuf_t m = SimMbuf::chain(text, true, 100);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(SimMbuf::count(m), 6u);
    EXPECT_TRUE(mbuf_flags(m) & MBUF_PKTHDR);
    EXPECT_FALSE(mbuf_flags(mbuf_next(m)) & MBUF_PKTHDR);
    EXPECT_EQ(mbuf_pkthdr_len(m), 600u);
    EXPECT_EQ(mbuf_pkthdr_len(mbuf_next(m)), 0u); // no header, no packet length

    char middle[50];
    ASSERT_EQ(mbuf_copydata(m, 180, 50, middle), 0); // spans the second and third mbuf
    EXPECT_EQ(std::string(middle, 50), text.substr(180, 50));
    EXPECT_EQ(mbuf_copydata(m, 590, 20, middle), kEINVAL); // beyond the end
    mbuf_freem(m);
}

TEST_F(MbufTest, CopybackOverwritesAndGrowsTheChain)
{
    mbuf_t m = nullptr;
    ASSERT_EQ(mbuf_gethdr(MBUF_WAITOK, MBUF_TYPE_DATA, &m), 0);
    EXPECT_EQ(mbuf_len(m), 0u);
    std::string big(kMbufDataRoom + 10, 'b');
    ASSERT_EQ(mbuf_copyback(m, 0, big.size(), big.data(), MBUF_WAITOK), 0);
    EXPECT_EQ(SimMbuf::count(m), 2u);
    EXPECT_EQ(mbuf_pkthdr_len(m), big.size());
    ASSERT_EQ(mbuf_copyback(m, kMbufDataRoom - 2, 4, "WXYZ", MBUF_WAITOK), 0);
    std::string all(reinterpret_cast<const char*>(SimMbuf::bytes(m).data()), SimMbuf::length(m));
    EXPECT_EQ(all.substr(kMbufDataRoom - 3, 6), "bWXYZb");
    mbuf_freem(m);
}

TEST_F(MbufTest, TagIdentifiersAreStablePerName)
{
    mbuf_tag_id_t a = 0, b = 0, c = 0;
    ASSERT_EQ(mbuf_tag_id_find("io.example.one", &a), 0);
    ASSERT_EQ(mbuf_tag_id_find("io.example.two", &b), 0);
    ASSERT_EQ(mbuf_tag_id_find("io.example.one", &c), 0);
    EXPECT_EQ(a, c);
    EXPECT_NE(a, b);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(mbuf_tag_id_find(nullptr, &a), kEINVAL);
}

TEST_F(MbufTest, TagAllocateAndFind)
{
    mbuf_tag_id_t id = tagId();
    mbuf_t m = SimMbuf::chain("payload");
    size_t len = 99;
    void* data = reinterpret_cast<void*>(1);
    EXPECT_EQ(mbuf_tag_find(m, id, 1, &len, &data), kENOENT);
    EXPECT_EQ(data, nullptr);

    void* tag = nullptr;
    ASSERT_EQ(mbuf_tag_allocate(m, id, 1, 8, MBUF_DONTWAIT, &tag), 0);
    ASSERT_NE(tag, nullptr);
    uint64_t zero = 1;
    std::memcpy(&zero, tag, 8);
    EXPECT_EQ(zero, 0u); // a new tag is zeroed
    const uint64_t value = 0x0000000200000007ull;
    std::memcpy(tag, &value, 8);

    ASSERT_EQ(mbuf_tag_find(m, id, 1, &len, &data), 0);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(data, tag);
    EXPECT_EQ(mbuf_tag_find(m, id, 2, &len, &data), kENOENT); // another type
    EXPECT_EQ(mbuf_tag_allocate(m, id, 1, 8, MBUF_WAITOK, &tag), kEEXIST);
    mbuf_tag_free(m, id, 1);
    EXPECT_EQ(mbuf_tag_find(m, id, 1, &len, &data), kENOENT);
    mbuf_freem(m); // frees any tags with it
}

TEST_F(MbufTest, TagRefusalsWithoutPacketHeaderAndBadArguments)
{
    mbuf_tag_id_t id = tagId();
    mbuf_t plain = SimMbuf::chain("data", false);
    void* tag = nullptr;
    size_t len = 0;
    struct Case {
        mbuf_t m;
        mbuf_tag_id_t id;
        size_t length;
        errno_t expected;
    } cases[] = {
        {plain, id, 8, kEINVAL},   // no packet header
        {nullptr, id, 8, kEINVAL}, // no mbuf
        {nullptr, 0, 8, kEINVAL},  // no identifier
    };
    for (const Case& c : cases)
        EXPECT_EQ(mbuf_tag_allocate(c.m, c.id, 1, c.length, MBUF_WAITOK, &tag), c.expected);
    mbuf_t hdr = SimMbuf::chain("data", true);
    EXPECT_EQ(mbuf_tag_allocate(hdr, id, 1, 0, MBUF_WAITOK, &tag), kEINVAL); // empty tag
    EXPECT_EQ(mbuf_tag_find(plain, id, 1, &len, &tag), kENOENT);
    EXPECT_EQ(mbuf_tag_find(nullptr, id, 1, &len, &tag), kEINVAL);
    mbuf_freem(plain);
    mbuf_freem(hdr);
}

// The way a filter tags a chain that has no packet header: a zero-length header mbuf goes in front, takes
// over the packet link, carries the chain's length and the tag.
TEST_F(MbufTest, PrependedHeaderMbufMakesAChainTaggable)
{
    mbuf_tag_id_t id = tagId();
    mbuf_t chain = SimMbuf::chain(std::string(300, 'q'), false, 100);
    mbuf_t nextPacket = SimMbuf::chain("next");
    mbuf_setnextpkt(chain, nextPacket);
    void* tag = nullptr;
    ASSERT_EQ(mbuf_tag_allocate(chain, id, 1, 8, MBUF_WAITOK, &tag), kEINVAL);

    mbuf_t hdr = nullptr;
    ASSERT_EQ(mbuf_gethdr(MBUF_DONTWAIT, MBUF_TYPE_DATA, &hdr), 0);
    EXPECT_EQ(mbuf_len(hdr), 0u);
    mbuf_pkthdr_setlen(hdr, SimMbuf::length(chain));
    mbuf_setnextpkt(hdr, mbuf_nextpkt(chain));
    mbuf_setnextpkt(chain, nullptr);
    mbuf_setnext(hdr, chain);
    ASSERT_EQ(mbuf_tag_allocate(hdr, id, 1, 8, MBUF_WAITOK, &tag), 0);

    EXPECT_EQ(mbuf_pkthdr_len(hdr), 300u);
    EXPECT_EQ(SimMbuf::bytes(hdr), std::vector<uint8_t>(300, 'q'));
    EXPECT_EQ(mbuf_nextpkt(hdr), nextPacket);
    mbuf_freem_list(hdr); // both packets
}

TEST_F(MbufTest, AccountingSeesLeaksAndDoubleFrees)
{
    MbufStats start = mbufStats();
    mbuf_t a = SimMbuf::chain("abc", true, 1); // three mbufs
    EXPECT_EQ(mbufStats().live(), start.live() + 3);
    mbuf_t second = mbuf_next(a);
    mbuf_freem(a);
    EXPECT_EQ(mbufStats().live(), start.live());

    mbuf_freem(second); // already freed with the chain: detected, ignored
    m_expectedDoubleFrees = 1;
    EXPECT_EQ(mbufStats().doubleFrees, start.doubleFrees + 1);
    EXPECT_EQ(mbufStats().live(), start.live());
}

TEST_F(MbufTest, InjectedFaultsFailAllocationsOnce)
{
    mbuf_t m = nullptr;
    mbufInjectFault(MbufFault::Allocate, kENOMEM);
    EXPECT_EQ(mbuf_gethdr(MBUF_DONTWAIT, MBUF_TYPE_DATA, &m), kENOMEM);
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(mbuf_gethdr(MBUF_DONTWAIT, MBUF_TYPE_DATA, &m), 0);

    void* tag = nullptr;
    mbufInjectFault(MbufFault::TagAllocate, kENOMEM);
    EXPECT_EQ(mbuf_tag_allocate(m, tagId(), 1, 8, MBUF_DONTWAIT, &tag), kENOMEM);
    EXPECT_EQ(mbuf_tag_allocate(m, tagId(), 1, 8, MBUF_DONTWAIT, &tag), 0);
    mbuf_freem(m);
}

} // namespace
