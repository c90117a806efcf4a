#include "kernel/sim/SimProcess.h"

#include "kernel/KernelErrors.h"

#include <algorithm>
#include <cstring>

namespace KPI {

SimProcess::SimProcess(pid_t pid) : proc(pid), m_pgid(pid)
{
    m_credential.uid = 501;
    m_credential.gid = 20;
}

SimProcess::~SimProcess()
{
    if (m_executable)
        m_executable->release();
}

pid_t SimProcess::ppid() const
{
    std::lock_guard lock(m_mutex);
    return m_ppid;
}

pid_t SimProcess::pgrpid() const
{
    std::lock_guard lock(m_mutex);
    return m_pgid;
}

bool SimProcess::is64bit() const
{
    std::lock_guard lock(m_mutex);
    return m_is64;
}

bool SimProcess::exiting() const
{
    std::lock_guard lock(m_mutex);
    return m_exiting;
}

void SimProcess::name(char* buffer, size_t size) const
{
    if (!buffer || size == 0)
        return;
    std::lock_guard lock(m_mutex);
    const size_t n = std::min(std::strlen(m_name), size - 1);
    std::memcpy(buffer, m_name, n);
    buffer[n] = 0;
}

std::string SimProcess::shortName() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

vnode_t SimProcess::textVnode() const
{
    std::lock_guard lock(m_mutex);
    if (m_executable)
        m_executable->retain();
    return m_executable;
}

uint64_t SimProcess::textOffset() const
{
    std::lock_guard lock(m_mutex);
    return m_textOffset;
}

uint32_t SimProcess::csFlags() const
{
    std::lock_guard lock(m_mutex);
    return m_csFlags;
}

const uint8_t* SimProcess::structureImage(size_t* length) const
{
    std::lock_guard lock(m_mutex);
    *length = m_structure.size();
    return m_structure.empty() ? nullptr : m_structure.data();
}

const SimProcess::Region* SimProcess::regionAt(user_addr_t address, user_addr_t* start) const
{
    auto it = m_regions.upper_bound(address);
    if (it == m_regions.begin())
        return nullptr;
    --it;
    if (address - it->first >= it->second.bytes.size())
        return nullptr;
    *start = it->first;
    return &it->second;
}

int SimProcess::readMemory(user_addr_t address, void* buffer, size_t length, size_t* done)
{
    std::lock_guard lock(m_mutex);
    *done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (*done < length) {
        user_addr_t start;
        const Region* region = regionAt(address + *done, &start);
        if (!region)
            return kEFAULT;
        const size_t offset = size_t(address + *done - start);
        const size_t n = std::min(length - *done, region->bytes.size() - offset);
        std::memcpy(out + *done, region->bytes.data() + offset, n);
        *done += n;
    }
    return 0;
}

int SimProcess::writeMemory(user_addr_t address, const void* buffer, size_t length, size_t* done)
{
    std::lock_guard lock(m_mutex);
    *done = 0;
    auto* in = static_cast<const uint8_t*>(buffer);
    while (*done < length) {
        user_addr_t start;
        const Region* found = regionAt(address + *done, &start);
        if (!found || !found->writable)
            return kEFAULT;
        Region& region = m_regions[start];
        const size_t offset = size_t(address + *done - start);
        const size_t n = std::min(length - *done, region.bytes.size() - offset);
        std::memcpy(region.bytes.data() + offset, in + *done, n);
        *done += n;
    }
    return 0;
}

void SimProcess::setParent(pid_t ppid)
{
    std::lock_guard lock(m_mutex);
    m_ppid = ppid;
}

void SimProcess::setProcessGroup(pid_t pgid)
{
    std::lock_guard lock(m_mutex);
    m_pgid = pgid;
}

void SimProcess::setUser(uid_t uid, gid_t gid)
{
    std::lock_guard lock(m_mutex);
    m_credential.uid = uid;
    m_credential.gid = gid;
}

void SimProcess::setGroups(const std::vector<gid_t>& groups)
{
    std::lock_guard lock(m_mutex);
    m_credential.groupCount = 0;
    for (gid_t g : groups)
        if (m_credential.groupCount < ucred::kMaxGroups)
            m_credential.groups[m_credential.groupCount++] = g;
}

void SimProcess::set64Bit(bool is64)
{
    std::lock_guard lock(m_mutex);
    m_is64 = is64;
}

void SimProcess::setExiting(bool exiting)
{
    std::lock_guard lock(m_mutex);
    m_exiting = exiting;
}

void SimProcess::setName(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    const size_t n = std::min<size_t>(name.size(), MAXCOMLEN);
    std::memcpy(m_name, name.data(), n);
    m_name[n] = 0;
}

void SimProcess::setExecutable(SimExecutable* executable, uint64_t textOffset)
{
    if (executable)
        executable->retain();
    SimExecutable* previous;
    {
        std::lock_guard lock(m_mutex);
        previous = m_executable;
        m_executable = executable;
        m_textOffset = textOffset;
    }
    if (previous)
        previous->release();
}

SimExecutable* SimProcess::executable() const
{
    std::lock_guard lock(m_mutex);
    return m_executable;
}

void SimProcess::setCodeSignFlags(uint32_t flags)
{
    std::lock_guard lock(m_mutex);
    m_csFlags = flags;
}

uint32_t SimProcess::codeExposure(char* detail, size_t size) const
{
    std::lock_guard lock(m_mutex);
    if (size) {
        const size_t n = std::min(m_exposureDetail.size(), size - 1);
        std::memcpy(detail, m_exposureDetail.data(), n);
        detail[n] = 0;
    }
    return m_exposure;
}

void SimProcess::setCodeExposure(uint32_t exposure, const std::string& detail)
{
    std::lock_guard lock(m_mutex);
    m_exposure = exposure;
    m_exposureDetail = detail;
}

void SimProcess::mapMemory(user_addr_t address, std::vector<uint8_t> bytes, bool writable)
{
    if (bytes.empty())
        return;
    std::lock_guard lock(m_mutex);
    const user_addr_t end = address + bytes.size();
    for (auto it = m_regions.begin(); it != m_regions.end();) {
        const user_addr_t s = it->first;
        const user_addr_t e = s + it->second.bytes.size();
        if (s < end && address < e)
            it = m_regions.erase(it);
        else
            ++it;
    }
    m_regions[address] = Region{std::move(bytes), writable};
}

void SimProcess::unmapAll()
{
    std::lock_guard lock(m_mutex);
    m_regions.clear();
}

std::vector<uint8_t> SimProcess::memory(user_addr_t address, size_t length) const
{
    std::vector<uint8_t> out(length, 0);
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < length; ++i) {
        user_addr_t start;
        if (const Region* region = regionAt(address + i, &start))
            out[i] = region->bytes[size_t(address + i - start)];
    }
    return out;
}

SimExecStack::Image SimProcess::placeExecStack(const SimExecStack& stack, user_addr_t stackTop)
{
    SimExecStack::Image image = stack.build(stackTop);
    mapMemory(image.base, image.bytes, true);
    return image;
}

void SimProcess::setStructureSize(size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_structure.resize(bytes, 0);
}

void SimProcess::writeStructureBytes(size_t offset, const void* bytes, size_t length)
{
    std::lock_guard lock(m_mutex);
    if (m_structure.size() < offset + length)
        m_structure.resize(offset + length, 0);
    std::memcpy(m_structure.data() + offset, bytes, length);
}

void SimProcess::writeStructureWord64(size_t wordIndex, uint64_t value)
{
    writeStructureBytes(wordIndex * 8, &value, 8);
}

void SimProcess::writeStructureWord32(size_t wordIndex, uint32_t value)
{
    writeStructureBytes(wordIndex * 4, &value, 4);
}

} // namespace KPI
