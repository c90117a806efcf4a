#include "kernel/sim/SimExecutable.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace KPI {

SimExecutable::SimExecutable(std::string path, std::vector<uint8_t> bytes, vtype type)
    : m_path(std::move(path)), m_bytes(std::move(bytes)), m_type(type)
{
}

std::string SimExecutable::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

int SimExecutable::read(uint64_t offset, void* buffer, size_t length, size_t* done)
{
    std::lock_guard lock(m_mutex);
    *done = 0;
    if (m_readError)
        return m_readError;
    if (offset >= m_bytes.size())
        return 0;
    const size_t n = std::min<uint64_t>(length, m_bytes.size() - offset);
    std::memcpy(buffer, m_bytes.data() + offset, n);
    *done = n;
    return 0;
}

const cs_blob* SimExecutable::codeSignature(uint64_t offset) const
{
    std::lock_guard lock(m_mutex);
    return m_signature && m_signatureOffset == offset ? m_signature.get() : nullptr;
}

void SimExecutable::setPath(std::string path)
{
    std::lock_guard lock(m_mutex);
    m_path = std::move(path);
}

void SimExecutable::setBytes(std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    m_bytes = std::move(bytes);
}

void SimExecutable::setReadError(int error)
{
    std::lock_guard lock(m_mutex);
    m_readError = error;
}

void SimExecutable::setCodeSignature(uint64_t offset, uint32_t flags, std::vector<uint8_t> blob)
{
    std::lock_guard lock(m_mutex);
    m_signatureOffset = offset;
    m_signature = std::make_unique<cs_blob>(flags, std::move(blob));
}

bool SimExecutable::owner(uid_t* uid, uint32_t* mode) const
{
    std::lock_guard lock(m_mutex);
    *uid = m_owner;
    *mode = m_mode;
    return true;
}

void SimExecutable::setOwner(uid_t uid, uint32_t mode)
{
    std::lock_guard lock(m_mutex);
    m_owner = uid;
    m_mode = mode & 07777;
}

void SimExecutable::removeCodeSignature()
{
    std::lock_guard lock(m_mutex);
    m_signature.reset();
}

} // namespace KPI
