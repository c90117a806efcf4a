#pragma once
// A simulated file: an executable (or another vnode type) with a path, its bytes and optionally a code
// signature for the executable at some file offset. Tests make them through SimProcessWorld::addExecutable.

#include "kernel/CodeSignature.h"
#include "kernel/Vnode.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KPI {

class SimExecutable : public vnode {
public:
    SimExecutable(std::string path, std::vector<uint8_t> bytes, vtype type = VREG);

    vtype type() const override { return m_type; }
    std::string path() const override;
    int read(uint64_t offset, void* buffer, size_t length, size_t* done) override;
    const cs_blob* codeSignature(uint64_t offset) const override;
    bool owner(uid_t* uid, uint32_t* mode) const override;

    void setPath(std::string path);
    void setBytes(std::vector<uint8_t> bytes);
    // Reads fail with `error` (0 restores them).
    void setReadError(int error);
    // The signature of the executable at `offset`: blob flags (CS_VALID, CS_ADHOC) and the blob's memory
    // (a code directory or an embedded signature, big-endian). Replaces an earlier one.
    void setCodeSignature(uint64_t offset, uint32_t flags, std::vector<uint8_t> blob);
    void removeCodeSignature();
    // Owner and permission bits (root, 0755 unless set).
    void setOwner(uid_t uid, uint32_t mode);

private:
    mutable std::mutex m_mutex;
    std::string m_path;
    std::vector<uint8_t> m_bytes;
    vtype m_type;
    int m_readError = 0;
    uid_t m_owner = 0;
    uint32_t m_mode = 0755;
    uint64_t m_signatureOffset = 0;
    std::unique_ptr<cs_blob> m_signature;
};

} // namespace KPI
