#pragma once
// Boot arguments and the kernel version that the host configures (tests set them directly). The version
// defaults to Darwin "14.5.0": the product's compatibility checks run against the release it targets.

#include "kernel/Types.h"

#include <string>

namespace KPI {

// Finds `name` among the boot arguments. A flag ("-x") answers true and stores 1 into `value` when given;
// "name=value" stores a number (decimal or 0x hex) into an integer of `maxLength` bytes (1, 2, 4 or 8), or
// else the text, cut to `maxLength` - 1 bytes and terminated. False when absent.
boolean_t PE_parse_boot_argn(const char* name, void* value, int maxLength);

extern int version_major;
extern int version_minor;
extern int version_revision;

class BootArgs {
public:
    static void set(const std::string& arguments); // blank-separated, e.g. "-v debug=0x14"
    static std::string get();
    // "major.minor.revision"; false (and nothing changed) when it does not parse.
    static bool setDarwinRelease(const std::string& release);
    static std::string darwinRelease();
};

} // namespace KPI
