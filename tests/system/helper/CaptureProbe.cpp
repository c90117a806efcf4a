// A program that the capture tests run under ferrowall-run:
//     lookup SERVER NAME   looks NAME up (address records) with the system's resolver, asking only the name
//                          server at SERVER (an IPv4 address, port 53): "lookup OK <answer bytes>" or
//                          "lookup ERR <text>"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4 || std::string(argv[1]) != "lookup")
        return 2;
    struct __res_state state;
    std::memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0) {
        std::printf("lookup ERR res_ninit\n");
        return 1;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    if (inet_pton(AF_INET, argv[2], &server.sin_addr) != 1)
        return 2;
    state.nscount = 1;
    state.nsaddr_list[0] = server;
    state.retrans = 2;
    state.retry = 2;
    unsigned char answer[4096];
    const int n = res_nquery(&state, argv[3], ns_c_in, ns_t_a, answer, sizeof answer);
    if (n < 0)
        std::printf("lookup ERR %s\n", hstrerror(h_errno));
    else
        std::printf("lookup OK %d\n", n);
    std::fflush(stdout);
    res_nclose(&state);
    return n < 0 ? 1 : 0;
}
