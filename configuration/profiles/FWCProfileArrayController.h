#pragma once
// Array controllers behind the pop-up menus that choose a profile. Both list what the document's model-object
// context holds and read it again on every change of the context.
//
// FWCProfileArrayController: the profiles, sorted by name without regard to letter case (the preferences'
// default profile).
//
// FWCProfileSwitchingBehaviorArrayController: what joining a network does: first "Do Nothing" and
// "Deactivate Active Profile", then the marker (when set; the networks window shows a separator for it),
// then "Activate <profile>" for each profile by name. Its content is never empty: without profiles it holds
// the two special choices alone.

#include "FWCProfileSwitchingBehavior.h"

#include "QVModelObjectContext.h"

#include "appkit/ArrayController.h"
#include "appkit/Nib.h"
#include "foundation/NotificationCenter.h"

class FWCProfileArrayController : public NS::ArrayController, public NS::NibAwaking {
    NS_OBJECT(FWCProfileArrayController, NS::ArrayController)
public:
    FWCProfileArrayController() = default;
    ~FWCProfileArrayController() override;

    // The name sort, then the context of the application delegate's document.
    void awakeFromNib() override;
    // Follows the context's changes (nothing when it is the context held already).
    void setModelObjectContext(const NS::Ref<QVModelObjectContext>& context);
    NS::Ref<QVModelObjectContext> modelObjectContext() const { return m_context; }

    // The profile registered under the identifier; nil for anything else.
    NS::Ref<FWCProfile> profileForModelObjectIdentifier(const QVariant& identifier) const;

    // The content for the context's profiles: the profiles themselves here.
    virtual QVariantList contentArrayForProfiles(const QList<NS::Ref<FWCProfile>>& profiles) const;
    void modelObjectsDidChange();

private:
    NS::Ref<QVModelObjectContext> m_context;
    NS::NotificationCenter::Token m_token;
};

class FWCProfileSwitchingBehaviorArrayController : public FWCProfileArrayController {
    NS_OBJECT(FWCProfileSwitchingBehaviorArrayController, FWCProfileArrayController)
public:
    FWCProfileSwitchingBehaviorArrayController() = default;

    // One (profile, YES) per profile, in the given order.
    QVariantList contentArrayForProfiles(const QList<NS::Ref<FWCProfile>>& profiles) const override;
    // An empty content becomes the special choices.
    void setContent(const QVariant& content) override;
    // The special choices (equal to one of them) are put in front, in their order; the rest is arranged as
    // usual.
    QVariantList arrangeObjects(const QVariantList& objects) override;

    // Nil (an invalid value) by default. Another object (by identity) rearranges.
    QVariant markerValueBeforeProfiles() const { return m_marker; }
    void setMarkerValueBeforeProfiles(const QVariant& marker);
    // NO while the arranged objects are the special choices alone.
    bool containsBehaviorsForProfiles() const;

    // (nil, NO), (nil, YES), then the marker when set; made anew on each call.
    QVariantList specialObjects() const;

private:
    QVariant m_marker;
};
