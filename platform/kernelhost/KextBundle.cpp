#include "kernelhost/KextBundle.h"

#include <plist/plist.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KernelHost {

namespace {

constexpr size_t kMaxInfoPlist = 1 << 20;

bool plainText(const std::string& s, bool allowSlash)
{
    if (s.empty() || s.size() > 63)
        return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || (!allowSlash && c == '/'))
            return false;
    return s != "." && s != "..";
}

std::string stringValue(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string result = value ? value : "";
    free(value);
    return result;
}

// Owned by root or by us, and not writable by group or others.
bool safeOwnership(const std::string& path, std::string* error)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = path + ": cannot be read";
        return false;
    }
    if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        *error = path + ": has incorrect permissions (must be owned by root or the kernel host's user and "
                        "writable by its owner only)";
        return false;
    }
    return true;
}

} // namespace

bool KextBundle::read(const std::string& path, KextBundle* bundle, std::string* error)
{
    char resolved[PATH_MAX];
    if (path.empty() || path[0] != '/' || !realpath(path.c_str(), resolved)) {
        *error = path + ": not an absolute path to an existing bundle";
        return false;
    }
    const std::string root = resolved;
    struct stat st;
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = root + ": not a bundle directory";
        return false;
    }
    const std::string plistPath = root + "/Contents/Info.plist";
    if (!safeOwnership(root, error) || !safeOwnership(root + "/Contents", error) || !safeOwnership(plistPath, error))
        return false;
    std::ifstream in(plistPath, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() > kMaxInfoPlist) {
        *error = plistPath + ": missing or too large";
        return false;
    }
    plist_t dict = nullptr;
    if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())))
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &dict);
    else
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &dict);
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) {
        if (dict)
            plist_free(dict);
        *error = plistPath + ": not a property-list dictionary";
        return false;
    }
    const std::string identifier = stringValue(dict, "CFBundleIdentifier");
    const std::string version = stringValue(dict, "CFBundleVersion");
    const std::string executable = stringValue(dict, "CFBundleExecutable");
    plist_free(dict);
    if (!plainText(identifier, false) || identifier.find_first_of(" \t") != std::string::npos) {
        *error = plistPath + ": CFBundleIdentifier missing or invalid";
        return false;
    }
    if (!plainText(version, false)) {
        *error = plistPath + ": CFBundleVersion missing or invalid";
        return false;
    }
    if (!plainText(executable, false)) {
        *error = plistPath + ": CFBundleExecutable missing or invalid";
        return false;
    }
    const std::string executablePath = root + "/Contents/MacOS/" + executable;
    if (lstat(executablePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) { // no symbolic link out of the bundle
        *error = executablePath + ": executable missing";
        return false;
    }
    if (!safeOwnership(root + "/Contents/MacOS", error) || !safeOwnership(executablePath, error))
        return false;
    bundle->m_path = root;
    bundle->m_identifier = identifier;
    bundle->m_version = version;
    bundle->m_executable = executablePath;
    return true;
}

} // namespace KernelHost
