// The lists behind the profile pop-up menus: profiles by name without regard to case, and the choices of
// what joining a network does (the two special choices, the marker, one per profile), kept up to date with
// the model-object context.
#include "FWCNetworkTrigger.h"
#include "FWCProfileArrayController.h"
#include "FWCTestTexts.h"

#include "foundation/Null.h"

#include <gtest/gtest.h>

namespace {

class CountingObserver : public NS::Object {
public:
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*) override
    {
        changes << keyPath;
    }
    QStringList changes;
};

// A store that holds nothing: the context reads it once and then takes the test's insertions.
class EmptyStore : public QVModelObjectStore {
public:
    Objects readObjectsFromStore() override { return {}; }
};

NS::Ref<FWCProfile> choiceListProfile(const QString& name)
{
    auto profile = NS::make<FWCCoreProfileProxy>();
    profile->initWithModelObjectIdentifier(QVariant());
    profile->setName(name);
    return profile;
}

QStringList names(const QVariantList& objects)
{
    QStringList out;
    for (const QVariant& object : objects) {
        if (auto behavior = NS::unwrap<FWCProfileSwitchingBehavior>(object))
            out << behavior->name();
        else if (auto profile = NS::unwrap<FWCProfile>(object))
            out << profile->name();
        else
            out << QStringLiteral("(marker)");
    }
    return out;
}

class FWCProfileChoiceListsTest : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        context = QVModelObjectContext::contextWithObjectStore(&store);
    }
    void add(const NS::Ref<FWCProfile>& profile)
    {
        context->insertObjects({profile});
        context->processPendingChanges();
    }
    EmptyStore store;
    NS::Ref<QVModelObjectContext> context;
};

TEST_F(FWCProfileChoiceListsTest, BehavioursStartWithTheSpecialChoicesAndTheMarkerThenProfilesByName)
{
    auto controller = NS::make<FWCProfileSwitchingBehaviorArrayController>();
    controller->awakeFromNib();
    controller->setModelObjectContext(context);
    EXPECT_EQ(names(controller->arrangedObjects()), (QStringList{"Do Nothing", "Deactivate Active Profile"}));
    EXPECT_FALSE(controller->containsBehaviorsForProfiles());

    controller->setMarkerValueBeforeProfiles(NS::null());
    EXPECT_EQ(names(controller->arrangedObjects()),
              (QStringList{"Do Nothing", "Deactivate Active Profile", "(marker)"}));
    EXPECT_FALSE(controller->containsBehaviorsForProfiles());

    add(choiceListProfile(QStringLiteral("work")));
    EXPECT_TRUE(controller->containsBehaviorsForProfiles());
    add(choiceListProfile(QStringLiteral("Home")));
    add(choiceListProfile(QStringLiteral("Beta")));
    add(choiceListProfile(QStringLiteral("alpha")));
    EXPECT_EQ(names(controller->arrangedObjects()),
              (QStringList{"Do Nothing", "Deactivate Active Profile", "(marker)", "Activate “alpha”",
                           "Activate “Beta”", "Activate “Home”", "Activate “work”"}));

    // A stored trigger's (profile, NO) is none of the choices.
    const auto home = NS::unwrap<FWCProfileSwitchingBehavior>(controller->arrangedObjects()[5])->profile();
    const auto notUpdating = FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(home, false);
    for (const QVariant& entry : controller->arrangedObjects())
        EXPECT_FALSE(notUpdating->isEqual(NS::unwrapObject(entry).get()));
    EXPECT_TRUE(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(home, true)
                    ->isEqual(NS::unwrapObject(controller->arrangedObjects()[5]).get()));

    // The name of a choice follows its profile's name.
    home->setName(QStringLiteral("House"));
    EXPECT_EQ(NS::unwrap<FWCProfileSwitchingBehavior>(controller->arrangedObjects()[5])->name(),
              QStringLiteral("Activate “House”"));
}

TEST_F(FWCProfileChoiceListsTest, OnlyAnotherMarkerRearrangesAndNotifies)
{
    auto controller = NS::make<FWCProfileSwitchingBehaviorArrayController>();
    controller->awakeFromNib();
    controller->setModelObjectContext(context);
    auto observer = NS::make<CountingObserver>();
    controller->addObserver(observer.get(), QStringLiteral("containsBehaviorsForProfiles"));

    const QVariant marker = NS::null();
    controller->setMarkerValueBeforeProfiles(marker);
    const qsizetype afterFirst = observer->changes.size();
    EXPECT_GT(afterFirst, 0);
    controller->setMarkerValueBeforeProfiles(marker);
    EXPECT_EQ(observer->changes.size(), afterFirst) << "the same marker again changes nothing";
    controller->setMarkerValueBeforeProfiles(QVariant());
    EXPECT_GT(observer->changes.size(), afterFirst);
    EXPECT_EQ(controller->arrangedObjects().size(), 2);
    controller->removeObserver(observer.get(), QStringLiteral("containsBehaviorsForProfiles"));
}

TEST_F(FWCProfileChoiceListsTest, ProfilesSortWithoutCaseAndAreFoundByIdentifierOnly)
{
    auto controller = NS::make<FWCProfileArrayController>();
    controller->awakeFromNib();
    controller->setModelObjectContext(context);
    const auto beta = choiceListProfile(QStringLiteral("Beta"));
    add(beta);
    add(choiceListProfile(QStringLiteral("alpha")));
    EXPECT_EQ(names(controller->arrangedObjects()), (QStringList{"alpha", "Beta"}));

    auto triggerCore = NS::make<FWNetworkTrigger>();
    auto trigger = NS::make<FWCCoreNetworkTriggerProxy>();
    trigger->initWithCoreModelObject(triggerCore);
    context->insertObjects({trigger});
    context->processPendingChanges();

    EXPECT_EQ(controller->profileForModelObjectIdentifier(beta->modelObjectIdentifier()), beta);
    EXPECT_FALSE(controller->profileForModelObjectIdentifier(trigger->modelObjectIdentifier()));
    EXPECT_FALSE(controller->profileForModelObjectIdentifier(QVariant()));
    EXPECT_EQ(controller->arrangedObjects().size(), 2) << "triggers are no profiles";
}

} // namespace
