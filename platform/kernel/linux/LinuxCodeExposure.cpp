#include "kernel/linux/LinuxCodeExposure.h"

#include "kernel/Process.h"
#include "kernel/linux/LinuxProcess.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/sysmacros.h>

namespace KPI {

namespace {

bool readFile(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    *text = out.str();
    return !in.bad();
}

template <class T> bool contains(const std::vector<T>& values, T value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The identity and tracer of one thread (or the process) from its status file; false when it does not read.
bool readStatus(const std::string& path, LinuxProcessIdentity* who, long* tracer)
{
    std::string text;
    if (!readProcStatus(path, &text) || std::sscanf(procStatusField(text, "TracerPid").c_str(), "%ld", tracer) != 1)
        return false;
    if (!who)
        return *tracer >= 0;
    auto numbers = [&](const char* key, auto* out) {
        std::istringstream values(procStatusField(text, key));
        for (unsigned long value = 0; values >> value;)
            out->push_back(value);
    };
    numbers("Uid", &who->uids);
    numbers("Gid", &who->gids);
    numbers("Groups", &who->gids);
    return *tracer >= 0 && who->uids.size() == 4 && who->gids.size() >= 4;
}

void say(std::string* detail, const std::string& text)
{
    if (detail && detail->empty())
        *detail = text;
}

// One file-backed executable mapping of /proc/<pid>/smaps.
struct Mapping {
    std::string range; // "start-end" as smaps and map_files write it
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    unsigned long long privateCopyKB = 0; // pages written since they were mapped (copies of the file's)
};

// Whether `line` starts a mapping ("start-end perms ..."): its first word is hexadecimal with one dash.
bool startsMapping(const std::string& line)
{
    const size_t blank = line.find(' ');
    const size_t dash = line.find('-');
    if (blank == std::string::npos || dash == std::string::npos || dash == 0 || dash + 1 >= blank)
        return false;
    for (size_t i = 0; i < blank; ++i)
        if (i != dash && !std::isxdigit(static_cast<unsigned char>(line[i])))
            return false;
    return true;
}

// The executable mappings with a file; false when a mapping's line does not parse or there is none at all.
bool executableMappings(const std::string& smaps, std::vector<Mapping>* out)
{
    std::istringstream lines(smaps);
    bool any = false;
    Mapping* current = nullptr; // the executable file mapping whose fields follow
    for (std::string line; std::getline(lines, line);) {
        if (!startsMapping(line)) {
            unsigned long long kb = 0;
            if (current && std::sscanf(line.c_str(), "Anonymous: %llu kB", &kb) == 1)
                current->privateCopyKB += kb;
            continue;
        }
        any = true;
        current = nullptr;
        char range[64] = {}, perms[8] = {};
        unsigned long long offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        int pathAt = -1;
        if (std::sscanf(line.c_str(), "%63s %7s %llx %x:%x %llu %n", range, perms, &offset, &major, &minor, &inode,
                        &pathAt)
                < 6
            || std::strlen(perms) != 4)
            return false;
        if (perms[2] != 'x')
            continue;
        const std::string path = pathAt > 0 ? line.substr(size_t(pathAt)) : std::string();
        if (path.empty() || path[0] == '[')
            continue; // anonymous memory, the vDSO
        Mapping m;
        m.range = range;
        m.device = makedev(major, minor);
        m.inode = ino_t(inode);
        m.path = path;
        out->push_back(std::move(m));
        current = &out->back();
    }
    return any;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the file a mapping names is the one mapped: the device and inode maps reports, or (where a layered
// file system reports the layer's) the file behind /proc/<pid>/map_files.
bool isMappedFile(const std::string& base, const Mapping& m, const struct stat& file)
{
    if (file.st_dev == m.device && file.st_ino == m.inode)
        return true;
    struct stat mapped;
    return ::stat((base + "/map_files/" + m.range).c_str(), &mapped) == 0 && sameFile(mapped, file);
}

std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

} // namespace

bool LinuxProcessIdentity::rootOnly() const
{
    return !uids.empty() && std::all_of(uids.begin(), uids.end(), [](uid_t u) { return u == 0; });
}

bool linuxNodeChangeableBy(const struct stat& node, const struct stat* child, const LinuxProcessIdentity& who)
{
    const bool root = who.rootOnly();
    // Root's own files are nobody else's; for root's processes every other owner counts.
    const auto ours = [&](uid_t owner) { return owner != 0 && (root || contains(who.uids, owner)); };
    if (ours(node.st_uid))
        return true; // its owner may change its mode whatever it is now
    const bool groupWrites = (node.st_mode & S_IWGRP) && (root || contains(who.gids, node.st_gid));
    const bool othersWrite = (node.st_mode & S_IWOTH) != 0;
    if (!groupWrites && !othersWrite)
        return false;
    // In a sticky folder an entry may be renamed or removed only by its owner (or the folder's).
    if (S_ISDIR(node.st_mode) && (node.st_mode & S_ISVTX) && child && !ours(child->st_uid))
        return false;
    return true;
}

uint32_t linuxCodeExposure(pid_t pid, std::string* detail)
{
    if (detail)
        detail->clear();
    const std::string base = "/proc/" + std::to_string(pid);
    LinuxProcessIdentity who;
    long tracer = -1;
    struct stat procEntry;
    if (!readStatus(base + "/status", &who, &tracer) || ::stat((base + "/status").c_str(), &procEntry) != 0) {
        say(detail, "status unreadable");
        return PROC_EXPOSED_UNKNOWN;
    }
    uint32_t exposure = 0;
    // The files of a dumpable process's /proc folder belong to its effective user, a non-dumpable one's to root
    // (the folder itself keeps the user).
    if (who.uids[1] != 0 && procEntry.st_uid != 0) {
        exposure |= PROC_EXPOSED_DUMPABLE;
        say(detail, "dumpable");
    }

    if (DIR* tasks = ::opendir((base + "/task").c_str())) {
        bool anyThread = false;
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            long threadTracer = -1;
            if (!readStatus(base + "/task/" + entry->d_name + "/status", nullptr, &threadTracer))
                continue; // the thread has ended meanwhile
            anyThread = true;
            if (threadTracer != 0) {
                exposure |= PROC_EXPOSED_TRACED;
                say(detail, "thread " + std::string(entry->d_name) + " traced by pid " + std::to_string(threadTracer));
            }
        }
        ::closedir(tasks);
        if (!anyThread) {
            exposure |= PROC_EXPOSED_UNKNOWN;
            say(detail, "no thread readable");
        }
    } else {
        exposure |= PROC_EXPOSED_UNKNOWN;
        say(detail, "threads unreadable");
    }

    std::string smaps;
    std::vector<Mapping> mappings;
    if (!readFile(base + "/smaps", &smaps) || !executableMappings(smaps, &mappings) || mappings.empty()) {
        say(detail, "mappings unreadable");
        return exposure | PROC_EXPOSED_UNKNOWN;
    }
    for (const Mapping& m : mappings) {
        if (m.privateCopyKB != 0) {
            exposure |= PROC_EXPOSED_CHANGED_CODE;
            say(detail, "code of " + m.path + " changed in memory (" + std::to_string(m.privateCopyKB) + " kB)");
        }
    }
    std::map<std::string, bool> checked; // folder and the owner of its entry -> changeable
    std::map<std::string, bool> files;   // mapped file -> changeable or not the mapped file
    for (const Mapping& m : mappings) {
        if (files.count(m.path))
            continue;
        bool bad = false;
        struct stat file, node;
        if (m.path[0] != '/' || m.path.size() > 4096) {
            bad = true;
            say(detail, "maps " + m.path);
        } else if (::stat(m.path.c_str(), &file) != 0 || !isMappedFile(base, m, file)) {
            bad = true;
            say(detail, "maps " + m.path + ", which is not the file there");
        } else if (::lstat(m.path.c_str(), &node) != 0 || !sameFile(node, file)
                   || linuxNodeChangeableBy(node, nullptr, who)) {
            bad = true;
            say(detail, "maps " + m.path + ", which its user may change");
        } else {
            struct stat child = node;
            for (std::string folder = parentOf(m.path);; folder = parentOf(folder)) {
                const std::string key = folder + "\n" + std::to_string(child.st_uid); // the sticky rule asks it
                auto known = checked.find(key);
                struct stat dir;
                if (known == checked.end()) {
                    const bool changeable = ::lstat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)
                                            || linuxNodeChangeableBy(dir, &child, who);
                    known = checked.emplace(key, changeable).first;
                }
                if (known->second) {
                    bad = true;
                    say(detail, "maps " + m.path + " from " + folder + ", which its user may change");
                    break;
                }
                if (folder == "/")
                    break;
                if (::lstat(folder.c_str(), &child) != 0) {
                    bad = true;
                    say(detail, "maps " + m.path + " from " + folder + ", which is gone");
                    break;
                }
            }
        }
        files[m.path] = bad;
        if (bad)
            exposure |= PROC_EXPOSED_WRITABLE_CODE;
    }
    return exposure;
}

} // namespace KPI
