// Decoding the proc connector's datagrams: the exec and exit of whole processes, in order, from a datagram at
// any address, with everything else and everything cut short left out; the same of perf's task-event records
// and of the BPF source's; and the choice between the sources.

#include "kernel/linux/LinuxProcessBackend.h"
#include "kernel/linux/ProcConnector.h"

#include "bpf/ProcessEvents.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Event = KPI::ProcConnector::Event;

// One netlink message carrying a connector message with `event`, as the kernel lays it out.
std::vector<unsigned char> message(const proc_event& event, uint32_t idx = CN_IDX_PROC, uint16_t type = NLMSG_DONE)
{
    std::vector<unsigned char> bytes(NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_event)), 0);
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event));
    header.nlmsg_type = type;
    cn_msg connector{};
    connector.id.idx = idx;
    connector.id.val = CN_VAL_PROC;
    connector.len = sizeof(proc_event);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &connector, sizeof connector);
    std::memcpy(bytes.data() + NLMSG_HDRLEN + sizeof(cn_msg), &event, sizeof event);
    return bytes;
}

proc_event execOf(pid_t thread, pid_t process)
{
    proc_event e{};
    e.what = proc_event::PROC_EVENT_EXEC;
    e.timestamp_ns = 123456789;
    e.event_data.exec.process_pid = thread;
    e.event_data.exec.process_tgid = process;
    return e;
}

proc_event exitOf(pid_t thread, pid_t process)
{
    proc_event e{};
    e.what = proc_event::PROC_EVENT_EXIT;
    e.event_data.exit.process_pid = thread;
    e.event_data.exit.process_tgid = process;
    return e;
}

void append(std::vector<unsigned char>* datagram, const std::vector<unsigned char>& part)
{
    datagram->insert(datagram->end(), part.begin(), part.end());
}

TEST(ProcConnectorDecode, WholeProcessEventsInOrderAtAnyAddress)
{
    std::vector<unsigned char> datagram;
    append(&datagram, message(execOf(100, 100)));
    append(&datagram, message(exitOf(101, 100)));                    // a thread of 100 ends: not the process
    append(&datagram, message(execOf(202, 200)));                    // exec reported for a thread: ignored
    append(&datagram, message(exitOf(300, 300), CN_IDX_PROC + 1));   // another connector
    append(&datagram, message(exitOf(400, 400), CN_IDX_PROC, NLMSG_NOOP));
    proc_event fork{};
    fork.what = proc_event::PROC_EVENT_FORK;
    append(&datagram, message(fork));
    append(&datagram, message(exitOf(100, 100)));
    const std::vector<Event> expected{{Event::Exec, 100, 123456789}, {Event::Exit, 100, 0}};
    // Copies at every offset modulo 8: the kernel hands over an aligned buffer, a caller may not.
    for (size_t shift = 0; shift < 8; ++shift) {
        std::vector<unsigned char> storage(datagram.size() + shift);
        std::memcpy(storage.data() + shift, datagram.data(), datagram.size());
        EXPECT_EQ(KPI::ProcConnector::decode(storage.data() + shift, datagram.size()), expected) << shift;
    }
}

TEST(ProcConnectorDecode, WhatIsCutShortIsLeftOut)
{
    std::vector<unsigned char> datagram = message(execOf(7, 7));
    const std::vector<unsigned char> whole = datagram;
    append(&datagram, whole);
    const size_t one = whole.size();
    const size_t used = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event)); // the first message without padding
    struct Case {
        size_t length;
        size_t events;
    } cases[] = {
        {0, 0}, {sizeof(nlmsghdr) - 1, 0}, {NLMSG_HDRLEN + sizeof(cn_msg), 0}, {used - 1, 0}, {used, 1},
        {one + sizeof(nlmsghdr), 1}, {2 * one - 1, 1}, {2 * one, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KPI::ProcConnector::decode(datagram.data(), c.length).size(), c.events) << c.length;

    // A header that claims more than the datagram holds, or less than itself, ends the decoding.
    for (const uint32_t claimed : {uint32_t(one + 1), uint32_t(4), uint32_t(0)}) {
        std::vector<unsigned char> lying = whole;
        std::memcpy(lying.data(), &claimed, sizeof claimed); // nlmsg_len comes first
        EXPECT_TRUE(KPI::ProcConnector::decode(lying.data(), lying.size()).empty()) << claimed;
    }
    // The connector's own length must cover the event.
    std::vector<unsigned char> shortEvent = whole;
    const uint16_t tooShort = sizeof(proc_event) - 1;
    std::memcpy(shortEvent.data() + NLMSG_HDRLEN + offsetof(cn_msg, len), &tooShort, sizeof tooShort);
    EXPECT_TRUE(KPI::ProcConnector::decode(shortEvent.data(), shortEvent.size()).empty());
}

} // namespace

// The kernel's filter in front of the connector's socket keeps what decode() reports from and drops the rest,
// run by the kernel on a datagram socket as it runs it on the connector's.
TEST(ProcConnectorFilter, KeepsOnlyTheExecAndExitOfWholeProcesses)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    std::vector<sock_filter> code = KPI::ProcConnector::eventFilter();
    const sock_fprog program{uint16_t(code.size()), code.data()};
    ASSERT_EQ(setsockopt(pair[1], SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program), 0);
    proc_event fork{};
    fork.what = proc_event::PROC_EVENT_FORK;
    fork.event_data.fork.child_pid = 500;
    fork.event_data.fork.child_tgid = 500;
    std::vector<unsigned char> cut = message(execOf(7, 7));
    cut.resize(40); // ends before the event's process ids
    struct Case {
        std::vector<unsigned char> datagram;
        bool kept;
    } cases[] = {
        {message(execOf(100, 100)), true},
        {message(exitOf(101, 100)), false}, // a thread of 100
        {message(execOf(202, 200)), false}, // reported for a thread
        {message(fork), false},
        {message(exitOf(100, 100)), true},
        {cut, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(send(pair[0], c.datagram.data(), c.datagram.size(), 0), ssize_t(c.datagram.size()));
        unsigned char buffer[256];
        const ssize_t n = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT);
        EXPECT_EQ(n > 0, c.kept) << KPI::ProcConnector::decode(c.datagram.data(), c.datagram.size()).size();
        if (n > 0)
            EXPECT_EQ(KPI::ProcConnector::decode(buffer, size_t(n)).size(), 1u);
    }
    close(pair[0]);
    close(pair[1]);
}

namespace {

// A perf record as the kernel lays it out for the attributes the rings are opened with: header, `body`, the
// name (COMM only, padded to 8 bytes) and the sample_id trailer (pid, tid, time).
std::vector<unsigned char> perfRecord(uint32_t type, uint16_t misc, const std::vector<uint32_t>& body,
                                      uint64_t bodyTime, const char* name, uint64_t trailerTime)
{
    std::vector<unsigned char> bytes(sizeof(perf_event_header));
    auto put = [&](const void* value, size_t size) {
        const auto* v = static_cast<const unsigned char*>(value);
        bytes.insert(bytes.end(), v, v + size);
    };
    for (uint32_t value : body)
        put(&value, sizeof value);
    if (type == PERF_RECORD_EXIT)
        put(&bodyTime, sizeof bodyTime);
    if (name) {
        const size_t length = (std::strlen(name) + 1 + 7) & ~size_t(7);
        std::vector<char> padded(length, 0);
        std::memcpy(padded.data(), name, std::strlen(name));
        put(padded.data(), padded.size());
    }
    const uint32_t ids[2] = {body.empty() ? 0 : body[0], body.size() > 1 ? body[1] : 0};
    put(ids, sizeof ids);
    put(&trailerTime, sizeof trailerTime);
    perf_event_header header{type, misc, uint16_t(bytes.size())};
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

std::vector<unsigned char> commRecord(uint32_t pid, uint32_t tid, bool exec, uint64_t at)
{
    return perfRecord(PERF_RECORD_COMM, exec ? PERF_RECORD_MISC_COMM_EXEC : 0, {pid, tid}, 0, "cat", at);
}

std::vector<unsigned char> exitRecord(uint32_t pid, uint32_t tid, uint64_t at)
{
    return perfRecord(PERF_RECORD_EXIT, 0, {pid, 1, tid, 1}, at, nullptr, at + 1);
}

} // namespace

TEST(ProcConnectorPerfRecord, TheExecAndExitOfMainThreadsOnly)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> record;
        std::optional<Event> event;
        bool lost = false;
    } cases[] = {
        {"an exec", commRecord(100, 100, true, 42), Event{Event::Exec, 100, 42}},
        {"an exec reported for a thread", commRecord(100, 101, true, 42), std::nullopt},
        {"a new name without an exec", commRecord(100, 100, false, 42), std::nullopt},
        {"an exit", exitRecord(200, 200, 77), Event{Event::Exit, 200, 77}},
        {"a thread's exit", exitRecord(200, 201, 77), std::nullopt},
        {"pid 0", exitRecord(0, 0, 77), std::nullopt},
        {"a pid no kernel gives", exitRecord(0x80000000u, 0x80000000u, 77), std::nullopt},
        {"a fork", perfRecord(PERF_RECORD_FORK, 0, {300, 1, 300, 1}, 5, nullptr, 5), std::nullopt},
        {"lost records", perfRecord(PERF_RECORD_LOST, 0, {1, 0, 9, 0}, 0, nullptr, 5), std::nullopt, true},
    };
    for (const Case& c : cases) {
        // At every offset modulo 8: the ring's records are copied out to a buffer of any alignment.
        for (size_t shift = 0; shift < 8; ++shift) {
            std::vector<unsigned char> storage(c.record.size() + shift);
            std::memcpy(storage.data() + shift, c.record.data(), c.record.size());
            bool lost = false;
            EXPECT_EQ(KPI::ProcConnector::decodeRecord(storage.data() + shift, c.record.size(), &lost), c.event)
                << c.what << " at " << shift;
            EXPECT_EQ(lost, c.lost) << c.what;
        }
    }
}

TEST(ProcConnectorBpfRecord, AnExecOrExitOfAPidTheKernelGivesOnly)
{
    const auto record = [](uint32_t pid, uint32_t kind, uint64_t at, size_t cut = 0) {
        const fw_process_event event{pid, kind, at};
        std::vector<unsigned char> bytes(sizeof event);
        std::memcpy(bytes.data(), &event, sizeof event);
        bytes.resize(bytes.size() - cut);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> record;
        std::optional<Event> event;
    } cases[] = {
        {"an exec", record(100, FW_PROCESS_EXEC, 42), Event{Event::Exec, 100, 42}},
        {"an exit", record(200, FW_PROCESS_EXIT, 77), Event{Event::Exit, 200, 77}},
        {"another kind", record(200, 3, 77), std::nullopt},
        {"pid 0", record(0, FW_PROCESS_EXIT, 77), std::nullopt},
        {"a pid no kernel gives", record(0x80000000u, FW_PROCESS_EXEC, 77), std::nullopt},
        {"cut short", record(100, FW_PROCESS_EXEC, 42, 1), std::nullopt},
    };
    for (const Case& c : cases) {
        for (size_t shift = 0; shift < 8; ++shift) {
            std::vector<unsigned char> storage(c.record.size() + shift);
            std::memcpy(storage.data() + shift, c.record.data(), c.record.size());
            EXPECT_EQ(KPI::ProcConnector::decodeBpfRecord(storage.data() + shift, c.record.size()), c.event)
                << c.what << " at " << shift;
        }
    }
}

TEST(ProcConnectorPerfRecord, WhatIsCutShortOrLiesAboutItsSizeReportsNothing)
{
    const std::vector<unsigned char> exec = commRecord(7, 7, true, 1);
    const std::vector<unsigned char> exit = exitRecord(7, 7, 1);
    for (const auto* record : {&exec, &exit}) {
        bool lost = false;
        for (size_t length = 0; length < record->size(); ++length)
            EXPECT_FALSE(KPI::ProcConnector::decodeRecord(record->data(), length, &lost)) << length;
        // A header that claims less than the record needs, or less than itself.
        for (const uint16_t claimed : {uint16_t(record->size() - 8), uint16_t(sizeof(perf_event_header)), uint16_t(4)}) {
            std::vector<unsigned char> lying = *record;
            std::memcpy(lying.data() + offsetof(perf_event_header, size), &claimed, sizeof claimed);
            EXPECT_FALSE(KPI::ProcConnector::decodeRecord(lying.data(), lying.size(), &lost)) << claimed;
        }
        EXPECT_FALSE(lost);
    }
}

// Outside the initial network namespace the connector reports nothing (the kernel refuses to listen there):
// start() takes the BPF source or perf's rings instead, where they may be had.
TEST(ProcConnectorSource, OutsideTheFirstNetworkNamespaceTheConnectorIsNotTaken)
{
    KPI::LinuxProcessBackend backend;
    std::optional<KPI::ProcConnector::Source> source;
    int error = 0;
    std::string skip;
    std::thread([&] { // a network namespace is a thread's own; the connector's socket is made in it
        if (unshare(CLONE_NEWNET) != 0) {
            skip = std::string("no network namespace of its own: ") + std::strerror(errno);
            return;
        }
        KPI::ProcConnector connector(backend);
        error = connector.start();
        source = connector.source();
    }).join();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    if (error)
        GTEST_SKIP() << "neither BPF nor perf's task events are available here: " << std::strerror(error);
    EXPECT_NE(source, KPI::ProcConnector::Source::Connector);
    EXPECT_NE(source, KPI::ProcConnector::Source::None);
}
