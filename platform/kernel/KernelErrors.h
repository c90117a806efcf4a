#pragma once
// Error numbers of the kernel interfaces, with the platform's values (they differ from Linux's for most codes
// above 34, and ERESTART / EJUSTRETURN are the platform's negative pseudo-errors). The names carry a `k`
// prefix because the C library defines the plain names as macros with Linux's values; code of the kernel
// extension must use these, and only the Linux boundary of the kernel host translates them.

namespace KPI {

using errno_t = int;

inline constexpr errno_t kESUCCESS = 0;
inline constexpr errno_t kEPERM = 1;
inline constexpr errno_t kENOENT = 2;
inline constexpr errno_t kESRCH = 3;
inline constexpr errno_t kEINTR = 4;
inline constexpr errno_t kEIO = 5;
inline constexpr errno_t kENXIO = 6;
inline constexpr errno_t kEBADF = 9;
inline constexpr errno_t kENOMEM = 12;
inline constexpr errno_t kEFAULT = 14;
inline constexpr errno_t kEEXIST = 17;
inline constexpr errno_t kEINVAL = 22;
inline constexpr errno_t kENOSPC = 28;
inline constexpr errno_t kEPIPE = 32;
inline constexpr errno_t kEAGAIN = 35;
inline constexpr errno_t kEWOULDBLOCK = kEAGAIN;
inline constexpr errno_t kEINPROGRESS = 36;
inline constexpr errno_t kENOTSOCK = 38;
inline constexpr errno_t kEDESTADDRREQ = 39;
inline constexpr errno_t kEPROTOTYPE = 41;
inline constexpr errno_t kEPROTONOSUPPORT = 43;
inline constexpr errno_t kENOTSUP = 45;
inline constexpr errno_t kEAFNOSUPPORT = 47;
inline constexpr errno_t kEADDRINUSE = 48;
inline constexpr errno_t kECONNABORTED = 53;
inline constexpr errno_t kENOBUFS = 55;
inline constexpr errno_t kEISCONN = 56;
inline constexpr errno_t kENOTCONN = 57;
inline constexpr errno_t kETIMEDOUT = 60;
inline constexpr errno_t kECONNREFUSED = 61;
inline constexpr errno_t kEHOSTDOWN = 64;
inline constexpr errno_t kECANCELED = 89;
// Pseudo-errors: ERESTART ends an interrupted sleep whose system call is to be restarted, and from an
// incoming-data filter it drops the data; a filter that answers EJUSTRETURN took the data (or refused the
// operation silently).
inline constexpr errno_t kERESTART = -1;
inline constexpr errno_t kEJUSTRETURN = -2;

} // namespace KPI
