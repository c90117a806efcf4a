#pragma once
// The kernel log: IOLog and the kernel's printf write here. Text is collected per thread into lines (a line
// ends at "\n"; a call may write part of a line and the next call finish it); every finished line is kept in
// memory for tests (without its "\n") and handed to the sink, which the kernel host points at its log file.

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace KPI {

void IOLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void IOLogv(const char* format, va_list arguments);
// The kernel's printf (qualify it as KPI::printf; it answers the number of characters written).
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

class KernelLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    static std::vector<std::string> lines(); // every finished line since the last clear, oldest first
    static void clear();
    static bool contains(const std::string& text); // some finished line contains `text`
    // Blocks until some finished line contains `text` (for tests whose code logs on another thread).
    static void waitForLineContaining(const std::string& text);
    // Called, in order and outside the log's lock, for each finished line; empty: none. Lines stay captured.
    static void setSink(Sink sink);
    // Lines kept in memory at most (oldest dropped first); default 10000.
    static void setCapacity(size_t lines);

    static void write(const char* text, size_t length); // raw text, as IOLog writes it
};

} // namespace KPI
