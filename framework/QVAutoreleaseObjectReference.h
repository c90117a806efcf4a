#pragma once
// Deferred release of an object held in a variable: at the next pass of the calling thread's run loop in the
// default mode, the variable is set to nil (releasing what it holds then). The caller keeps the variable
// alive until then and may still use the object in the current pass.

#include "foundation/Object.h"
#include "foundation/RunLoop.h"

namespace QVAutoreleaseObjectReference {

template <class T> void autoreleaseObjectReference(NS::Ref<T>* reference)
{
    if (!reference)
        return;
    NS::RunLoop::current()->perform({NS::DefaultRunLoopMode}, [reference] { reference->reset(); });
}

} // namespace QVAutoreleaseObjectReference
