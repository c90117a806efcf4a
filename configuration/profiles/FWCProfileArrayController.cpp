#include "FWCProfileArrayController.h"

#include "FWCAppDelegate.h"
#include "FWCDocument.h"

#include "appkit/Application.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/SortDescriptor.h"

NS_DEFINE_CLASS(FWCProfileArrayController, 0)
NS_DEFINE_CLASS(FWCProfileSwitchingBehaviorArrayController, 0)
NS_PROPERTIES(FWCProfileSwitchingBehaviorArrayController,
              NS::attribute("markerValueBeforeProfiles", &FWCProfileSwitchingBehaviorArrayController::markerValueBeforeProfiles),
              NS::attribute("containsBehaviorsForProfiles",
                            &FWCProfileSwitchingBehaviorArrayController::containsBehaviorsForProfiles)
                  .affectedBy({"arrangedObjects", "markerValueBeforeProfiles"}))

namespace {

bool sameObject(const QVariant& a, const QVariant& b)
{
    const NS::ObjectRef x = NS::unwrapObject(a), y = NS::unwrapObject(b);
    if (x || y)
        return x == y;
    return a.isValid() == b.isValid() && (!a.isValid() || a == b);
}

bool equalValues(const QVariant& a, const QVariant& b)
{
    const NS::ObjectRef x = NS::unwrapObject(a), y = NS::unwrapObject(b);
    if (x && y)
        return x->isEqual(y.get());
    return sameObject(a, b);
}

} // namespace

// --- FWCProfileArrayController --------------------------------------------------------------------------------

FWCProfileArrayController::~FWCProfileArrayController()
{
    if (m_token)
        NS::NotificationCenter::defaultCenter().removeObserver(m_token);
}

void FWCProfileArrayController::awakeFromNib()
{
    setSortDescriptors({NS::SortDescriptor::sortDescriptorWithKey(QStringLiteral("name"), true,
                                                                  QStringLiteral("caseInsensitiveCompare:"))});
    NS::Ref<QVModelObjectContext> context;
    if (auto application = NS::Application::sharedApplicationIfExists())
        if (auto delegate = std::dynamic_pointer_cast<FWCAppDelegate>(application->delegate()))
            if (auto document = delegate->document())
                context = document->modelObjectContext();
    setModelObjectContext(context);
}

void FWCProfileArrayController::setModelObjectContext(const NS::Ref<QVModelObjectContext>& context)
{
    if (context == m_context)
        return;
    if (m_token)
        NS::NotificationCenter::defaultCenter().removeObserver(m_token);
    m_token.reset();
    m_context = context;
    if (!m_context)
        return;
    std::weak_ptr<NS::Object> weakSelf = self();
    m_token = NS::NotificationCenter::defaultCenter().addObserver(
        QVModelObjectContextObjectsDidChangeNotification, m_context.get(), [weakSelf](const NS::Notification&) {
            if (auto controller = std::dynamic_pointer_cast<FWCProfileArrayController>(weakSelf.lock()))
                controller->modelObjectsDidChange();
        });
    modelObjectsDidChange();
}

void FWCProfileArrayController::modelObjectsDidChange()
{
    QList<NS::Ref<FWCProfile>> profiles;
    if (m_context)
        for (const QVariant& value : m_context->enumeratorOfRegisteredObjectsOfClass(&FWCProfile::classInfo())->allObjects())
            if (auto profile = NS::unwrap<FWCProfile>(value))
                profiles.append(profile);
    setContent(contentArrayForProfiles(profiles));
}

QVariantList FWCProfileArrayController::contentArrayForProfiles(const QList<NS::Ref<FWCProfile>>& profiles) const
{
    QVariantList content;
    for (const NS::Ref<FWCProfile>& profile : profiles)
        content.append(NS::wrap(profile));
    return content;
}

NS::Ref<FWCProfile> FWCProfileArrayController::profileForModelObjectIdentifier(const QVariant& identifier) const
{
    if (!m_context || !identifier.isValid())
        return nullptr;
    return std::dynamic_pointer_cast<FWCProfile>(m_context->objectRegisteredForIdentifier(identifier));
}

// --- FWCProfileSwitchingBehaviorArrayController -----------------------------------------------------------------

QVariantList FWCProfileSwitchingBehaviorArrayController::specialObjects() const
{
    QVariantList objects{NS::wrap(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(nullptr, false)),
                         NS::wrap(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(nullptr, true))};
    if (m_marker.isValid())
        objects.append(m_marker);
    return objects;
}

QVariantList FWCProfileSwitchingBehaviorArrayController::contentArrayForProfiles(const QList<NS::Ref<FWCProfile>>& profiles) const
{
    QVariantList content;
    for (const NS::Ref<FWCProfile>& profile : profiles)
        content.append(NS::wrap(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(profile, true)));
    return content;
}

void FWCProfileSwitchingBehaviorArrayController::setContent(const QVariant& content)
{
    if (content.toList().isEmpty())
        FWCProfileArrayController::setContent(specialObjects());
    else
        FWCProfileArrayController::setContent(content);
}

QVariantList FWCProfileSwitchingBehaviorArrayController::arrangeObjects(const QVariantList& objects)
{
    const QVariantList specials = specialObjects();
    QVariantList rest;
    for (const QVariant& object : objects) {
        const bool special = std::any_of(specials.begin(), specials.end(),
                                         [&](const QVariant& s) { return equalValues(object, s); });
        if (!special)
            rest.append(object);
    }
    return specials + FWCProfileArrayController::arrangeObjects(rest);
}

void FWCProfileSwitchingBehaviorArrayController::setMarkerValueBeforeProfiles(const QVariant& marker)
{
    if (sameObject(marker, m_marker))
        return;
    changeValue(QStringLiteral("markerValueBeforeProfiles"), [&] { m_marker = marker; });
    rearrangeObjects();
}

bool FWCProfileSwitchingBehaviorArrayController::containsBehaviorsForProfiles() const
{
    const QVariantList specials = specialObjects();
    const QVariantList& arranged = arrangedObjects();
    if (arranged.size() != specials.size())
        return true;
    for (qsizetype i = 0; i < arranged.size(); ++i)
        if (!equalValues(arranged[i], specials[i]))
            return true;
    return false;
}
