#pragma once
// A text container: the region a layout manager fills with lines (in its own flipped coordinates, origin
// at the top left), inset on each side of every line by the line-fragment padding. Its width can follow the
// text view it belongs to. A size of 1e7 stands for "unlimited".

#include "appkit/Geometry.h"
#include "foundation/Object.h"

namespace NS {

class LayoutManager;
class TextView;

class TextContainer : public Object {
    NS_OBJECT(TextContainer, Object)
public:
    static constexpr double unlimited = 1e7;
    TextContainer() = default;
    explicit TextContainer(Size size) : m_size(size) {}

    Size containerSize() const { return m_size; }
    void setContainerSize(Size size);
    double lineFragmentPadding() const { return m_padding; }
    void setLineFragmentPadding(double padding);
    bool widthTracksTextView() const { return m_widthTracks; }
    void setWidthTracksTextView(bool on) { m_widthTracks = on; }
    bool heightTracksTextView() const { return m_heightTracks; }
    void setHeightTracksTextView(bool on) { m_heightTracks = on; }

    // Not retained: the layout manager holds its containers, the text view holds its container.
    Ref<LayoutManager> layoutManager() const { return m_layoutManager.lock(); }
    void setLayoutManager(const Ref<LayoutManager>& manager) { m_layoutManager = manager; }
    TextView* textView() const { return m_textView; }
    void setTextView(TextView* view);

private:
    Size m_size{unlimited, unlimited};
    double m_padding = 5;
    bool m_widthTracks = false, m_heightTracks = false;
    Weak<LayoutManager> m_layoutManager;
    TextView* m_textView = nullptr;
};

} // namespace NS
