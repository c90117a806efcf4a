// A stand-in for the daemon in the system tests, copied and signed as "Ferrowall Daemon": it opens the
// daemon's client of the extension, runs the handshake, switches filtering and asking on and prints "ready".
// Then it reads commands on stdin and answers each with one line:
//     next                           waits for the next pending request: "request ID PID PORT FLAGS PATH"
//                                    (PATH: the executable the request names, to the end of the line)
//     reply ID VERDICT               answers request ID (1 allow, 2 deny, 3 evaluate again): "reply 0x<result>"
//     burst VERDICT COUNT            waits until COUNT requests are pending, answers them all at once:
//                                    "burst <answered>"
//     pending                        "pending <1 when a request is queued, else 0>"
//     count                          "count <the number of requests queued>"
//     upload ACTION DIRECTION PORT [ADDRESS...]
//                                    replaces the rule tables with one rule for PORT at the addresses (127.0.0.1
//                                    when none is named; ACTION allow or deny, DIRECTION in or out), or one rule
//                                    each way (DIRECTION both: a loopback connection is decided on its way out
//                                    and on its way in): "upload 0x<result>"
//     rules RULE [; RULE...]         replaces the rule tables with these rules, each
//                                    "ACTION DIRECTION PORT [for PATH] [ADDRESS...]" as above (DIRECTION in or
//                                    out); "for PATH" puts the rule in the tables of the executable PATH (a path
//                                    without blanks), else in the global table: "rules 0x<result>"

#include "FWKernelInterface.h"
#include "FWProtectVerifiedProgram.h"
#include "RuleBufferBuilder.h"

#include "iokit/user/IOKitLib.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <openssl/evp.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

io_connect_t g_connect = IO_OBJECT_NULL;

kern_return_t scalar(uint32_t selector, std::vector<uint64_t> in, uint64_t* out = nullptr)
{
    uint32_t count = out ? 1 : 0;
    return IOConnectCallScalarMethod(g_connect, selector, in.data(), uint32_t(in.size()), out, out ? &count : nullptr);
}

kern_return_t handshake()
{
    char build[128] = {};
    size_t size = sizeof build;
    kern_return_t r = IOConnectCallStructMethod(g_connect, kFWKMethodCopyBuildVersion, nullptr, 0, build, &size);
    if (r != KERN_SUCCESS)
        return r;
    uint8_t challenge[16];
    size = sizeof challenge;
    if ((r = IOConnectCallStructMethod(g_connect, kFWKMethodGetChallenge, nullptr, 0, challenge, &size)) != KERN_SUCCESS)
        return r;
    uint8_t answer[16];
    unsigned length = 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    EVP_DigestUpdate(md, challenge, 16);
    EVP_DigestUpdate(md, kFWKDefaultChallengeConstant, 16);
    EVP_DigestFinal_ex(md, answer, &length);
    EVP_MD_CTX_free(md);
    return IOConnectCallStructMethod(g_connect, kFWKMethodAuthenticate, answer, 16, nullptr, nullptr);
}

// The next request in the queue (valid 0 when there is none).
EPi13 copyNext()
{
    EPi13 request{};
    size_t size = sizeof request;
    IOConnectCallStructMethod(g_connect, kFWKMethodCopyNextPendingRequest, nullptr, 0, &request, &size);
    return request;
}

EPi13 waitForNext()
{
    for (;;) {
        EPi13 request = copyNext();
        if (request.valid == 1)
            return request;
        uint64_t woken = 0;
        if (scalar(kFWKMethodWaitForNotification, {}, &woken) != KERN_SUCCESS)
            return request;
    }
}

kern_return_t reply(uint64_t identifier, uint32_t verdict)
{
    FWKPendingRequestAnswer answer{identifier, verdict};
    return IOConnectCallStructMethod(g_connect, kFWKMethodAnswerPendingRequest, &answer, sizeof answer, nullptr, nullptr);
}

uint16_t portOf(const EPi13& request)
{
    uint16_t port = 0;
    std::memcpy(&port, request.remoteAddress + 2, 2);
    return ntohs(port);
}

// One rule of a "rules" or "upload" command.
struct Rule {
    std::string action;
    std::string direction; // in, out, or both (one rule each way)
    uint16_t port = 0;
    std::string path;      // empty: a global rule
    std::vector<std::string> addresses;
};

kern_return_t upload(const std::vector<Rule>& rules)
{
    static uint64_t identifier = 1000;
    FWKTest::RuleBufferBuilder global, perExecutable;
    for (const Rule& r : rules) {
        for (const char* way : {"in", "out"}) {
            if (r.direction != way && r.direction != "both")
                continue;
            FWKTest::RuleBlock rule;
            rule.baseIdentifier = ++identifier;
            rule.firstPort = rule.lastPort = r.port;
            rule.action = r.action == "allow" ? kFWKRuleActionAllow : kFWKRuleActionDeny;
            rule.flags = uint8_t((std::strcmp(way, "in") == 0 ? kFWKRuleIncoming : kFWKRuleOutgoing) | kFWKRuleAnyUser);
            rule.path = r.path;
            for (const std::string& address : r.addresses)
                rule.ranges.push_back(FWKTest::AddressRange(address));
            (r.path.empty() ? global : perExecutable).add(rule);
        }
    }
    // They stay mapped while the extension reads them.
    static std::vector<uint8_t> globalBytes, executableBytes;
    globalBytes = global.bytes();
    executableBytes = perExecutable.bytes();
    FWKRuleTableUpload record{};
    record.globalAddress = reinterpret_cast<uint64_t>(globalBytes.data());
    record.globalLength = uint32_t(globalBytes.size());
    if (!executableBytes.empty()) {
        record.executableAddress = reinterpret_cast<uint64_t>(executableBytes.data());
        record.executableLength = uint32_t(executableBytes.size());
    }
    return IOConnectCallStructMethod(g_connect, kFWKMethodUploadRuleTables, &record, sizeof record, nullptr, nullptr);
}

// "ACTION DIRECTION PORT [for PATH] [ADDRESS...]"; the addresses default to 127.0.0.1.
Rule ruleOf(std::istringstream& words)
{
    Rule rule;
    unsigned port = 0;
    words >> rule.action >> rule.direction >> port;
    rule.port = uint16_t(port);
    for (std::string word; words >> word;) {
        if (word == "for")
            words >> rule.path;
        else
            rule.addresses.push_back(word);
    }
    if (rule.addresses.empty())
        rule.addresses.push_back("127.0.0.1");
    return rule;
}

} // namespace

int main(int, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    io_service_t service = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching("io_quorv_FWNKE"));
    kern_return_t r = service == IO_OBJECT_NULL ? kIOReturnNotFound
                                                : IOServiceOpen(service, mach_task_self(), kFWKClientTypeDaemon, &g_connect);
    IOObjectRelease(service);
    if (r == KERN_SUCCESS)
        r = handshake();
    uint64_t seed = 0;
    if (r == KERN_SUCCESS)
        r = scalar(kFWKMethodFetchConnectionNameSeed, {}, &seed);
    if (r == KERN_SUCCESS)
        r = scalar(kFWKMethodSetFilterActive, {1});
    if (r != KERN_SUCCESS) {
        std::printf("failed 0x%x\n", unsigned(r));
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "next") {
            const EPi13 request = waitForNext();
            const std::string path(request.path, strnlen(request.path, sizeof request.path));
            std::printf("request %llu %d %u %u %s\n", (unsigned long long)request.requestIdentifier, request.pid,
                        unsigned(portOf(request)), unsigned(request.flags), path.c_str());
        } else if (command == "reply") {
            unsigned long long identifier = 0;
            uint32_t verdict = 0;
            words >> identifier >> verdict;
            std::printf("reply 0x%x\n", unsigned(reply(identifier, verdict)));
        } else if (command == "burst") {
            uint32_t verdict = 0;
            size_t count = 0;
            words >> verdict >> count;
            // Copying moves the head to the tail: the queue is walked until every request was seen.
            std::set<uint64_t> seen;
            while (seen.size() < count) {
                const EPi13 request = waitForNext();
                if (request.valid != 1)
                    break;
                seen.insert(request.requestIdentifier);
            }
            size_t answered = 0;
            for (uint64_t identifier : seen)
                answered += reply(identifier, verdict) == KERN_SUCCESS;
            std::printf("burst %zu\n", answered);
        } else if (command == "pending") {
            std::printf("pending %d\n", copyNext().valid);
        } else if (command == "count") {
            // Copying moves the head to the tail: one turn round the queue ends at the first request seen again.
            std::set<uint64_t> seen;
            for (EPi13 request = copyNext(); request.valid == 1 && seen.insert(request.requestIdentifier).second;)
                request = copyNext();
            std::printf("count %zu\n", seen.size());
        } else if (command == "upload") {
            std::printf("upload 0x%x\n", unsigned(upload({ruleOf(words)})));
        } else if (command == "rules") {
            std::vector<Rule> rules;
            std::string rest;
            std::getline(words, rest);
            for (size_t from = 0; from <= rest.size();) {
                const size_t end = std::min(rest.find(';', from), rest.size());
                std::istringstream one(rest.substr(from, end - from));
                rules.push_back(ruleOf(one));
                from = end + 1;
            }
            std::printf("rules 0x%x\n", unsigned(upload(rules)));
        } else {
            std::printf("unknown\n");
        }
        std::fflush(stdout);
    }
    IOServiceClose(g_connect);
    return 0;
}
