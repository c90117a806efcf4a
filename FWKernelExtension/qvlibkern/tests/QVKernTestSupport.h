#pragma once
// Shared by the library's tests: a fresh OSMalloc tag per test (so leaks show in its counters) and the check
// for a reported broken invariant (fatal in debug builds, logged otherwise).

#include "qvkern.h"

#include "kernel/KernelLog.h"
#include "kernel/Malloc.h"

#include <gtest/gtest.h>

class QVKernTagTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tag = KPI::OSMalloc_Tagalloc("qvlibkern.test", KPI::OSMT_DEFAULT);
        qvkernSetMallocTag(m_tag);
        KPI::KernelLog::clear();
    }
    void TearDown() override
    {
        qvkernSetMallocTag(nullptr);
        KPI::OSMalloc_Tagfree(m_tag);
    }
    KPI::OSMallocStats stats() const { return KPI::OSMallocAccounting::stats(m_tag); }
    KPI::OSMallocTag m_tag = nullptr;
};

#ifdef NDEBUG
#define EXPECT_INTERNAL_ERROR(statement)                                                                      \
    do {                                                                                                      \
        KPI::KernelLog::clear();                                                                              \
        statement;                                                                                            \
        EXPECT_TRUE(KPI::KernelLog::contains("internal error")) << "no internal error reported";             \
    } while (0)
#else
#define EXPECT_INTERNAL_ERROR(statement) EXPECT_DEATH(statement, "")
#endif
