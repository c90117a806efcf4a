#include "kernel/Mbuf.h"

#include "kernel/KernelLog.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace KPI {

namespace {

constexpr uint32_t kLiveMagic = 0x6d627566;  // "mbuf"
constexpr uint32_t kFreeMagic = 0xdeadf7ee;
// Freed mbufs wait this long in the pool before reuse, so that a second free of a recently freed mbuf is
// still recognised as such.
constexpr size_t kQuarantine = 256;

struct Tag {
    Tag* next;
    mbuf_tag_id_t id;
    mbuf_tag_type_t type;
    size_t length;
    alignas(std::max_align_t) unsigned char data[1];
};

} // namespace

struct mbuf {
    uint32_t magic = kLiveMagic;
    mbuf_type_t type = MBUF_TYPE_DATA;
    uint32_t flags = 0;
    mbuf* next = nullptr;
    mbuf* nextpkt = nullptr;
    size_t len = 0;
    size_t pkthdrLen = 0;
    Tag* tags = nullptr;
    mbuf* poolNext = nullptr;
    unsigned char room[kMbufDataRoom];
};

namespace {

struct Pool {
    std::mutex lock;
    mbuf* head = nullptr;
    mbuf* tail = nullptr;
    size_t count = 0;
};

Pool& pool()
{
    static Pool* p = new Pool; // never destroyed: mbufs may be freed during static destruction
    return *p;
}

std::atomic<uint64_t> gAllocated{0};
std::atomic<uint64_t> gFreed{0};
std::atomic<uint64_t> gDoubleFrees{0};

struct Fault {
    std::atomic<int> count{0};
    std::atomic<errno_t> error{0};
};
Fault gFaults[2];

bool takeFault(MbufFault op, errno_t* error)
{
    Fault& f = gFaults[static_cast<int>(op)];
    int n = f.count.load(std::memory_order_relaxed);
    while (n > 0) {
        if (f.count.compare_exchange_weak(n, n - 1)) {
            *error = f.error.load();
            return true;
        }
    }
    return false;
}

void freeTags(mbuf* m)
{
    for (Tag* t = m->tags; t;) {
        Tag* next = t->next;
        ::operator delete(t);
        t = next;
    }
    m->tags = nullptr;
}

errno_t allocate(mbuf_how_t, mbuf_type_t type, bool header, mbuf_t* out)
{
    if (!out)
        return kEINVAL;
    *out = nullptr;
    errno_t fault = 0;
    if (takeFault(MbufFault::Allocate, &fault))
        return fault;
    mbuf* m = nullptr;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> g(p.lock);
        if (p.count > kQuarantine) {
            m = p.head;
            p.head = m->poolNext;
            if (!p.head)
                p.tail = nullptr;
            --p.count;
        }
    }
    if (!m) {
        m = new (std::nothrow) mbuf;
        if (!m)
            return kENOMEM;
    }
    m->magic = kLiveMagic;
    m->type = type;
    m->flags = header ? static_cast<uint32_t>(MBUF_PKTHDR) : 0u;
    m->next = nullptr;
    m->nextpkt = nullptr;
    m->len = 0;
    m->pkthdrLen = 0;
    m->tags = nullptr;
    m->poolNext = nullptr;
    gAllocated.fetch_add(1, std::memory_order_relaxed);
    *out = m;
    return 0;
}

struct TagNames {
    std::mutex lock;
    std::vector<std::string> names;
};

TagNames& tagNames()
{
    static TagNames* t = new TagNames;
    return *t;
}

// First identifier handed out; identifiers below it are never valid, so 0 never names a tag.
constexpr mbuf_tag_id_t kFirstTagId = 0x100;

} // namespace

errno_t mbuf_get(mbuf_how_t how, mbuf_type_t type, mbuf_t* out)
{
    return allocate(how, type, false, out);
}

errno_t mbuf_gethdr(mbuf_how_t how, mbuf_type_t type, mbuf_t* out)
{
    return allocate(how, type, true, out);
}

mbuf_t mbuf_free(mbuf_t m)
{
    if (!m)
        return nullptr;
    if (m->magic != kLiveMagic) {
        gDoubleFrees.fetch_add(1, std::memory_order_relaxed);
        IOLog("mbuf_free: mbuf %p freed twice (ignored)\n", static_cast<void*>(m));
        return nullptr;
    }
    mbuf* next = m->next;
    freeTags(m);
    m->magic = kFreeMagic;
    m->next = nullptr;
    m->nextpkt = nullptr;
    m->poolNext = nullptr;
    gFreed.fetch_add(1, std::memory_order_relaxed);
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    if (p.tail)
        p.tail->poolNext = m;
    else
        p.head = m;
    p.tail = m;
    ++p.count;
    return next;
}

void mbuf_freem(mbuf_t m)
{
    while (m)
        m = mbuf_free(m);
}

void mbuf_freem_list(mbuf_t m)
{
    while (m) {
        mbuf_t nextpkt = m->magic == kLiveMagic ? m->nextpkt : nullptr;
        mbuf_freem(m);
        m = nextpkt;
    }
}

mbuf_t mbuf_next(const mbuf_t m)
{
    return m ? m->next : nullptr;
}

errno_t mbuf_setnext(mbuf_t m, mbuf_t next)
{
    if (!m || m == next)
        return kEINVAL;
    m->next = next;
    return 0;
}

mbuf_t mbuf_nextpkt(const mbuf_t m)
{
    return m ? m->nextpkt : nullptr;
}

void mbuf_setnextpkt(mbuf_t m, mbuf_t nextpkt)
{
    if (m)
        m->nextpkt = nextpkt;
}

void* mbuf_data(mbuf_t m)
{
    return m ? m->room : nullptr;
}

size_t mbuf_len(const mbuf_t m)
{
    return m ? m->len : 0;
}

void mbuf_setlen(mbuf_t m, size_t len)
{
    if (m)
        m->len = len > kMbufDataRoom ? kMbufDataRoom : len;
}

size_t mbuf_maxlen(const mbuf_t m)
{
    return m ? kMbufDataRoom : 0;
}

mbuf_type_t mbuf_type(const mbuf_t m)
{
    return m ? m->type : MBUF_TYPE_FREE;
}

mbuf_flags_t mbuf_flags(const mbuf_t m)
{
    return static_cast<mbuf_flags_t>(m ? m->flags : 0);
}

size_t mbuf_pkthdr_len(const mbuf_t m)
{
    return m && (m->flags & MBUF_PKTHDR) ? m->pkthdrLen : 0;
}

void mbuf_pkthdr_setlen(mbuf_t m, size_t len)
{
    if (m && (m->flags & MBUF_PKTHDR))
        m->pkthdrLen = len;
}

errno_t mbuf_copydata(const mbuf_t m, size_t off, size_t len, void* out)
{
    if (len && !out)
        return kEINVAL;
    auto* dst = static_cast<unsigned char*>(out);
    const mbuf* cur = m;
    while (cur && off >= cur->len) {
        off -= cur->len;
        cur = cur->next;
    }
    while (len) {
        if (!cur)
            return kEINVAL;
        size_t n = cur->len - off;
        if (n > len)
            n = len;
        std::memcpy(dst, cur->room + off, n);
        dst += n;
        len -= n;
        off = 0;
        cur = cur->next;
    }
    return 0;
}

errno_t mbuf_copyback(mbuf_t m, size_t off, size_t len, const void* data, mbuf_how_t how)
{
    if (!m || (len && !data))
        return kEINVAL;
    const auto* src = static_cast<const unsigned char*>(data);
    mbuf* head = m;
    size_t end = off + len;
    mbuf* cur = m;
    size_t base = 0; // chain offset of cur's first byte
    while (true) {
        // Extend this mbuf when the write reaches beyond its data and it is the last one.
        if (!cur->next && end > base + cur->len) {
            size_t want = end - base;
            size_t grown = want > kMbufDataRoom ? kMbufDataRoom : want;
            std::memset(cur->room + cur->len, 0, grown - cur->len); // a gap before `off` reads as zeros
            cur->len = grown;
        }
        size_t curEnd = base + cur->len;
        if (off < curEnd && len) {
            size_t n = curEnd - off;
            if (n > len)
                n = len;
            std::memcpy(cur->room + (off - base), src, n);
            src += n;
            off += n;
            len -= n;
        }
        if (!len)
            break;
        if (!cur->next) {
            mbuf_t more = nullptr;
            errno_t err = mbuf_get(how, cur->type, &more);
            if (err)
                return err;
            cur->next = more;
        }
        base = curEnd;
        cur = cur->next;
    }
    if (head->flags & MBUF_PKTHDR) {
        size_t total = 0;
        for (mbuf* x = head; x; x = x->next)
            total += x->len;
        if (total > head->pkthdrLen)
            head->pkthdrLen = total;
    }
    return 0;
}

errno_t mbuf_tag_id_find(const char* name, mbuf_tag_id_t* id)
{
    if (!name || !id)
        return kEINVAL;
    TagNames& t = tagNames();
    std::lock_guard<std::mutex> g(t.lock);
    for (size_t i = 0; i < t.names.size(); ++i) {
        if (t.names[i] == name) {
            *id = kFirstTagId + static_cast<mbuf_tag_id_t>(i);
            return 0;
        }
    }
    t.names.emplace_back(name);
    *id = kFirstTagId + static_cast<mbuf_tag_id_t>(t.names.size() - 1);
    return 0;
}

errno_t mbuf_tag_allocate(mbuf_t m, mbuf_tag_id_t id, mbuf_tag_type_t type, size_t length, mbuf_how_t,
                          void** data)
{
    if (!m || !data || length == 0 || id < kFirstTagId)
        return kEINVAL;
    *data = nullptr;
    if (!(m->flags & MBUF_PKTHDR))
        return kEINVAL;
    for (Tag* t = m->tags; t; t = t->next)
        if (t->id == id && t->type == type)
            return kEEXIST;
    errno_t fault = 0;
    if (takeFault(MbufFault::TagAllocate, &fault))
        return fault;
    void* raw = ::operator new(offsetof(Tag, data) + length, std::nothrow);
    if (!raw)
        return kENOMEM;
    Tag* t = static_cast<Tag*>(raw);
    t->id = id;
    t->type = type;
    t->length = length;
    std::memset(t->data, 0, length);
    t->next = m->tags;
    m->tags = t;
    *data = t->data;
    return 0;
}

errno_t mbuf_tag_find(mbuf_t m, mbuf_tag_id_t id, mbuf_tag_type_t type, size_t* length, void** data)
{
    if (!m || !length || !data)
        return kEINVAL;
    *length = 0;
    *data = nullptr;
    if (!(m->flags & MBUF_PKTHDR))
        return kENOENT;
    for (Tag* t = m->tags; t; t = t->next) {
        if (t->id == id && t->type == type) {
            *length = t->length;
            *data = t->data;
            return 0;
        }
    }
    return kENOENT;
}

void mbuf_tag_free(mbuf_t m, mbuf_tag_id_t id, mbuf_tag_type_t type)
{
    if (!m)
        return;
    for (Tag** link = &m->tags; *link; link = &(*link)->next) {
        if ((*link)->id == id && (*link)->type == type) {
            Tag* t = *link;
            *link = t->next;
            ::operator delete(t);
            return;
        }
    }
}

MbufStats mbufStats()
{
    MbufStats s;
    // Read freed first: a concurrent allocation and free between the two reads can only make live larger.
    s.freed = gFreed.load();
    s.allocated = gAllocated.load();
    s.doubleFrees = gDoubleFrees.load();
    return s;
}

void mbufInjectFault(MbufFault op, errno_t error, int count)
{
    Fault& f = gFaults[static_cast<int>(op)];
    f.error.store(error);
    f.count.store(count);
}

} // namespace KPI
