// Costs of the kernel layer's hot synchronisation paths: mutex and spin lock round trips, a wakeup of a
// channel nobody sleeps on, and a sleep/wakeup round trip between two threads.

#include "kernel/Locks.h"
#include "kernel/TimeSource.h"
#include "kernel/Wait.h"

#include <benchmark/benchmark.h>

#include <thread>

using namespace KPI;

static void BM_MutexLockUnlock(benchmark::State& state)
{
    lck_mtx_t mutex;
    for (auto _ : state) {
        lck_mtx_lock(&mutex);
        lck_mtx_unlock(&mutex);
    }
}
BENCHMARK(BM_MutexLockUnlock);

static void BM_SpinLockUnlock(benchmark::State& state)
{
    lck_spin_t lock;
    for (auto _ : state) {
        lck_spin_lock(&lock);
        lck_spin_unlock(&lock);
    }
}
BENCHMARK(BM_SpinLockUnlock);

static void BM_WakeupEmptyChannel(benchmark::State& state)
{
    int channel = 0;
    for (auto _ : state)
        wakeup(&channel);
}
BENCHMARK(BM_WakeupEmptyChannel);

// One iteration: wake the partner thread and sleep until it answers.
static void BM_MsleepWakeupRoundTrip(benchmark::State& state)
{
    TimeSource::useRealTime();
    lck_mtx_t mutex;
    int request = 0; // 1: the partner is asked to answer; 2: stop
    int answered = 0;
    std::thread partner([&] {
        lck_mtx_lock(&mutex);
        for (;;) {
            while (request == 0)
                msleep(&request, &mutex, PSOCK, "bench", nullptr);
            if (request == 2)
                break;
            request = 0;
            answered = 1;
            wakeup(&answered);
        }
        lck_mtx_unlock(&mutex);
    });
    for (auto _ : state) {
        lck_mtx_lock(&mutex);
        request = 1;
        wakeup(&request);
        while (!answered)
            msleep(&answered, &mutex, PSOCK, "bench", nullptr);
        answered = 0;
        lck_mtx_unlock(&mutex);
    }
    lck_mtx_lock(&mutex);
    request = 2;
    wakeup(&request);
    lck_mtx_unlock(&mutex);
    partner.join();
}
BENCHMARK(BM_MsleepWakeupRoundTrip)->UseRealTime();

BENCHMARK_MAIN();
