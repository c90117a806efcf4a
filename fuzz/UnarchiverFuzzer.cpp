// Archives of the shared model from untrusted bytes, decoded as the programs decode them: with the model's
// allow-list (its root class and every subclass; property-list values are always allowed). What decodes is
// archived again, compared and described, as a program would go on to use it. Built twice: keyed archives
// (files) and the sequential stream (FW_FUZZ_SEQUENTIAL).

#include "FuzzSupport.h"

#include "FWConnectionAttempt.h"
#include "FWAlertParameters.h"
#include "FWDistributedObject.h"
#include "FWError.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"
#include "FWRule.h"

#include "foundation/Archiver.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Unarchiver.h"
#include "foundation/Values.h"

namespace {

// Naming the classes links them in (their registration lives in their object files).
const QList<const NS::ClassInfo*>& modelAllowList()
{
    static const QList<const NS::ClassInfo*> list{&FWDistributedObject::classInfo()};
    static const void* linked[] = {&FWRule::classInfo(), &FWProfile::classInfo(), &FWNetworkTrigger::classInfo(),
                                   &FWError::classInfo(), &FWConnectionAttempt::classInfo(),
                                   &FWAlertParameters::classInfo()};
    (void)linked;
    return list;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    modelAllowList();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
#ifdef FW_FUZZ_SEQUENTIAL
    const QVariant root = NS::Unarchiver::unarchivedObjectOfClasses(modelAllowList(), bytes, &error);
#else
    const QVariant root = NS::KeyedUnarchiver::unarchivedObjectOfClasses(modelAllowList(), bytes, &error);
#endif
    if (!root.isValid())
        return 0;
    NS::isEqualValue(root, root);
    NS::hashValue(root);
    NS::describe(root);
    NS::KeyedArchiver::archivedDataWithRootObject(root, &error);
    NS::Archiver::archivedDataWithRootObject(root, &error);
    return 0;
}
