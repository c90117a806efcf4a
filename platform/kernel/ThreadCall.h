#pragma once
// One-shot thread calls: a function run once on its own thread after a deadline (or at once). Re-entering a
// pending call moves its deadline; a call may be entered again while it runs (from its own function, too).
// States for tests: idle, armed (pending), running. Deadlines are on the time source (virtual in tests).

#include "kernel/Types.h"

namespace KPI {

struct thread_call;
using thread_call_t = thread_call*;
using thread_call_param_t = void*;
using thread_call_func_t = void (*)(thread_call_param_t param0, thread_call_param_t param1);

thread_call_t thread_call_allocate(thread_call_func_t function, thread_call_param_t param0);
// The enter functions answer true when the call was already pending (its earlier entry is replaced).
boolean_t thread_call_enter(thread_call_t call);
boolean_t thread_call_enter1(thread_call_t call, thread_call_param_t param1);
boolean_t thread_call_enter_delayed(thread_call_t call, uint64_t deadline);
boolean_t thread_call_enter1_delayed(thread_call_t call, thread_call_param_t param1, uint64_t deadline);
boolean_t thread_call_cancel(thread_call_t call); // true when a pending entry was removed
boolean_t thread_call_isactive(thread_call_t call); // pending or running
// Cancels a pending entry, waits for a running invocation (unless called from it) and frees the call.
boolean_t thread_call_free(thread_call_t call);

enum class ThreadCallState { idle, armed, running };
ThreadCallState thread_call_state(thread_call_t call); // armed wins while a running call is pending again

} // namespace KPI
