#include "FWAlertParameters.h"

#include "RecordingCoder.h"

#include "foundation/Archiver.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Unarchiver.h"

#include <gtest/gtest.h>

TEST(FWAlertParameters, CodesIdentifierThenContextInBothForms)
{
    const auto request = FWAlertParameters::initWithContextID(3, 41);
    EXPECT_EQ(request->contextID(), 3);
    EXPECT_EQ(request->identifier(), 41);
    for (bool keyed : {true, false}) {
        fwtest::RecordingCoder coder = fwtest::encodeWith(*request, keyed);
        EXPECT_EQ(coder.layout(), keyed ? "identifier:i contextID:i" : "i i");
        EXPECT_EQ(coder.entries[0].value.toInt(), 41);
        auto back = fwtest::decodeWith<FWAlertParameters>(coder);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(request.get()));
    }

    QString why;
    const QList<const NS::ClassInfo*> allowed{&FWDistributedObject::classInfo()};
    const QByteArray sequential = NS::Archiver::archivedDataWithRootObject(NS::wrap(request), &why);
    auto overLink = NS::unwrap<FWAlertParameters>(NS::Unarchiver::unarchivedObjectOfClasses(allowed, sequential, &why));
    ASSERT_TRUE(overLink) << qPrintable(why);
    EXPECT_EQ(overLink->identifier(), 41);
    EXPECT_EQ(overLink->contextID(), 3);
    const QByteArray keyedData = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(request), &why);
    auto fromFile = NS::unwrap<FWAlertParameters>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(allowed, keyedData, &why));
    ASSERT_TRUE(fromFile) << qPrintable(why);
    EXPECT_TRUE(fromFile->isEqual(request.get()));
}

TEST(FWAlertParameters, AShortOrMistypedStreamIsRefused)
{
    fwtest::RecordingCoder shortStream = fwtest::encodeWith(*FWAlertParameters::initWithContextID(1, 7), false);
    shortStream.entries.pop_back();
    EXPECT_FALSE(fwtest::decodeWith<FWAlertParameters>(shortStream));

    fwtest::RecordingCoder wrongKind = fwtest::encodeWith(*FWAlertParameters::initWithContextID(1, 7), false);
    wrongKind.entries[1].kind = 'd';
    wrongKind.entries[1].value = 1.5;
    EXPECT_FALSE(fwtest::decodeWith<FWAlertParameters>(wrongKind));
}

TEST(FWAlertParameters, EqualityComparesBothFields)
{
    const auto a = FWAlertParameters::initWithContextID(4, 9);
    EXPECT_TRUE(a->isEqual(FWAlertParameters::initWithContextID(4, 9).get()));
    EXPECT_FALSE(a->isEqual(FWAlertParameters::initWithContextID(4, 10).get()));
    EXPECT_FALSE(a->isEqual(FWAlertParameters::initWithContextID(5, 9).get()));
    EXPECT_TRUE(a->isEqual(std::static_pointer_cast<FWAlertParameters>(a->copy()).get()));
}
