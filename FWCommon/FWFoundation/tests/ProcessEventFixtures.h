#pragma once
// Datagrams of the kernel's process-event connector as it sends them: one message with one event.

#include <cstring>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/types.h>
#include <vector>

namespace processevents {

// One event of the kind (proc_event::what) for the thread `pid` of the process `tgid`.
inline std::vector<unsigned char> datagram(int kind, pid_t pid, pid_t tgid)
{
    std::vector<unsigned char> bytes(NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event)));
    nlmsghdr header{};
    header.nlmsg_len = uint32_t(bytes.size());
    header.nlmsg_type = NLMSG_DONE;
    cn_msg message{};
    message.id.idx = CN_IDX_PROC;
    message.id.val = CN_VAL_PROC;
    message.len = sizeof(proc_event);
    proc_event event{};
    event.what = static_cast<decltype(event.what)>(kind);
    event.event_data.exec.process_pid = pid;
    event.event_data.exec.process_tgid = tgid;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &message, sizeof message);
    std::memcpy(bytes.data() + NLMSG_HDRLEN + sizeof message, &event, sizeof event);
    return bytes;
}

} // namespace processevents
