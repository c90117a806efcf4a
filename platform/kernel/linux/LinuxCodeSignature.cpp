#include "kernel/linux/LinuxCodeSignature.h"

#include "kernel/CodeSignature.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KPI {

namespace {

constexpr size_t kMaximumSignature = 1 << 20;
constexpr size_t kMaximumExecutable = size_t(1) << 31;

std::string rootPrefix()
{
    const char* root = std::getenv("FERROWALL_ROOT");
    std::string r = (root && *root) ? root : "";
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r;
}

bool rootsAlone(const struct stat& st) { return st.st_uid == 0 && !(st.st_mode & 022); }

bool readAll(int fd, std::vector<uint8_t>* out, size_t limit)
{
    out->clear();
    uint8_t buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (out->size() + size_t(n) > limit)
            return false;
        out->insert(out->end(), buffer, buffer + n);
        offset += n;
    }
}

struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

// The trusted certificates; null when the folder is not root's alone or holds none.
std::unique_ptr<X509_STORE, StoreDeleter> trustedStore(std::string* problem)
{
    const std::string folder = LinuxCodeSignature::trustedFolder();
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (dirFd < 0 || fstat(dirFd, &st) != 0 || !rootsAlone(st)) {
        if (dirFd >= 0)
            close(dirFd);
        *problem = "no trusted certificate folder owned by root";
        return nullptr;
    }
    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    DIR* dir = fdopendir(dirFd);
    int count = 0;
    while (dir && store) {
        dirent* entry = readdir(dir);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".pem") != 0)
            continue;
        const int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        std::vector<uint8_t> pem;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && rootsAlone(st) && readAll(fd, &pem, kMaximumSignature)) {
            BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                if (X509_STORE_add_cert(store.get(), cert) == 1)
                    ++count;
                X509_free(cert);
            }
            BIO_free(bio);
        }
        close(fd);
    }
    if (dir)
        closedir(dir);
    else
        close(dirFd);
    if (count == 0) {
        *problem = "no trusted certificate";
        return nullptr;
    }
    return store;
}

std::string nameEntry(X509_NAME* name, int nid)
{
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return {};
    std::string text(reinterpret_cast<char*>(utf8), size_t(length));
    OPENSSL_free(utf8);
    return text;
}

} // namespace

std::string LinuxCodeSignature::trustedFolder() { return rootPrefix() + "/Library/Ferrowall/TrustedCertificates"; }

LinuxSignature LinuxCodeSignature::check(int fd, const std::string& path)
{
    LinuxSignature result;
    if (fd < 0 || path.empty()) {
        result.problem = "no executable";
        return result;
    }
    const int signatureFd = open((path + ".cms").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    std::vector<uint8_t> signature, contents;
    struct stat st;
    const bool haveSignature = signatureFd >= 0 && fstat(signatureFd, &st) == 0 && S_ISREG(st.st_mode)
        && readAll(signatureFd, &signature, kMaximumSignature);
    if (signatureFd >= 0)
        close(signatureFd);
    if (!haveSignature || signature.empty()) {
        result.problem = "not signed";
        return result;
    }
    if (!readAll(fd, &contents, kMaximumExecutable)) {
        result.problem = "executable unreadable";
        return result;
    }
    auto store = trustedStore(&result.problem);
    if (!store)
        return result;
    const unsigned char* in = signature.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &in, long(signature.size()));
    if (!cms) {
        result.problem = "malformed signature";
        return result;
    }
    BIO* data = BIO_new_mem_buf(contents.empty() ? "" : reinterpret_cast<const char*>(contents.data()),
                                int(contents.size()));
    const bool verified = data && CMS_verify(cms, nullptr, store.get(), data, nullptr, CMS_BINARY | CMS_DETACHED) == 1;
    if (verified) {
        STACK_OF(X509)* signers = CMS_get0_signers(cms);
        if (signers && sk_X509_num(signers) == 1) {
            X509_NAME* subject = X509_get_subject_name(sk_X509_value(signers, 0));
            result.identifier = nameEntry(subject, NID_commonName);
            result.team = nameEntry(subject, NID_organizationalUnitName);
            result.valid = !result.identifier.empty();
        }
        sk_X509_free(signers);
        if (!result.valid)
            result.problem = "signer without identity";
    } else {
        result.problem = "signature does not verify";
    }
    BIO_free(data);
    CMS_ContentInfo_free(cms);
    return result;
}

} // namespace KPI
