#include "appkit/TrackingArea.h"

#include "appkit/Responder.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(TrackingArea, "NSTrackingArea", 0)

TrackingArea::TrackingArea(Rect rect, unsigned options, const Ref<Responder>& owner, QVariantMap userInfo)
    : m_rect(rect), m_options(options), m_owner(owner), m_userInfo(std::move(userInfo)),
      m_inside(options & TrackingAssumeInside)
{
}

} // namespace NS
