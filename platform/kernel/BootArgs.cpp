#include "kernel/BootArgs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

namespace KPI {

int version_major = 14;
int version_minor = 5;
int version_revision = 0;

namespace {
std::mutex g_mutex;
std::string g_arguments;
std::string g_release = "14.5.0";

void storeInteger(void* value, int maxLength, unsigned long long number)
{
    switch (maxLength) {
    case 1: *static_cast<uint8_t*>(value) = uint8_t(number); break;
    case 2: *static_cast<uint16_t*>(value) = uint16_t(number); break;
    case 8: *static_cast<uint64_t*>(value) = uint64_t(number); break;
    default: *static_cast<uint32_t*>(value) = uint32_t(number); break;
    }
}
} // namespace

boolean_t PE_parse_boot_argn(const char* name, void* value, int maxLength)
{
    if (!name || !*name)
        return kFALSE;
    std::string arguments;
    {
        std::lock_guard lock(g_mutex);
        arguments = g_arguments;
    }
    std::istringstream words(arguments);
    std::string word;
    const size_t nameLength = std::strlen(name);
    while (words >> word) {
        if (word == name) {
            if (value && maxLength > 0)
                storeInteger(value, maxLength >= 4 ? 4 : maxLength, 1);
            return kTRUE;
        }
        if (word.size() > nameLength && word.compare(0, nameLength, name) == 0 && word[nameLength] == '=') {
            const std::string text = word.substr(nameLength + 1);
            if (!value || maxLength <= 0)
                return kTRUE;
            char* end = nullptr;
            const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
            const bool numeric = !text.empty() && end && *end == 0;
            if (numeric && (maxLength == 1 || maxLength == 2 || maxLength == 4 || maxLength == 8)) {
                storeInteger(value, maxLength, number);
            } else {
                const size_t n = std::min(text.size(), size_t(maxLength - 1));
                std::memcpy(value, text.data(), n);
                static_cast<char*>(value)[n] = 0;
            }
            return kTRUE;
        }
    }
    return kFALSE;
}

void BootArgs::set(const std::string& arguments)
{
    std::lock_guard lock(g_mutex);
    g_arguments = arguments;
}

std::string BootArgs::get()
{
    std::lock_guard lock(g_mutex);
    return g_arguments;
}

bool BootArgs::setDarwinRelease(const std::string& release)
{
    int parts[3] = {0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = release.find('.', start);
        const std::string piece = release.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos || piece.size() > 6)
            return false;
        parts[i] = std::atoi(piece.c_str());
        if (end == std::string::npos) {
            if (i == 0)
                return false; // at least "major.minor"
            break;
        }
        start = end + 1;
        if (i == 2)
            return false; // more than three parts
    }
    std::lock_guard lock(g_mutex);
    version_major = parts[0];
    version_minor = parts[1];
    version_revision = parts[2];
    g_release = release;
    return true;
}

std::string BootArgs::darwinRelease()
{
    std::lock_guard lock(g_mutex);
    return g_release;
}

} // namespace KPI
