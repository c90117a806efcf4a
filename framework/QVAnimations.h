#pragma once
// Small animation tools: a view animation that moves several views or windows to new frames one after
// another (each taking a share of the time by how far it moves) or all together, on whole-point frames; a
// window shake (sideways legs ending where the window started); and a sprite layer that shows one frame of a
// vertically stacked sprite sheet (frame 0 at the bottom) per value of its sprite state.

#include "appkit/Geometry.h"
#include "foundation/Object.h"
#include "quartzcore/Layer.h"

#include <functional>
#include <variant>
#include <vector>

namespace NS {
class Image;
class Timer;
class View;
class Window;
}

enum class QVAnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };

class QVViewAnimation : public NS::Object {
    NS_OBJECT(QVViewAnimation, NS::Object)
public:
    enum Mode { Sequential = 0, Parallel = 1 };
    QVViewAnimation(double duration, QVAnimationCurve curve);

    int mode() const { return m_mode; }
    void setMode(int mode) { m_mode = mode; }
    double duration() const { return m_duration; }
    // A view or a window; at the front or at the end.
    void addTarget(const NS::Ref<NS::View>& view, const NS::Rect& from, const NS::Rect& to, bool insertAsFirst = false);
    void addTarget(const NS::Ref<NS::Window>& window, const NS::Rect& from, const NS::Rect& to, bool insertAsFirst = false);
    // The part of the progress in which each target moves, after startAnimation.
    std::vector<std::pair<double, double>> progressRanges() const;

    // Assigns the ranges and runs on the process clock at 60 frames a second. With `blocking` it holds the
    // thread until its end, showing each frame on the way (on the virtual clock it moves time itself).
    void startAnimation(bool blocking = false);
    void stopAnimation();
    bool isAnimating() const { return bool(m_timer); }
    void setCurrentProgress(double progress);
    double currentValue() const;
    void setDidEndHandler(std::function<void()> handler) { m_didEnd = std::move(handler); }

private:
    struct Target {
        std::variant<NS::Ref<NS::View>, NS::Ref<NS::Window>> target;
        NS::Rect from, to;
        double start = 0, end = 1;
        bool done = false;
    };
    void assignRanges();
    void runBlocking();
    void insert(Target target, bool first);
    double m_duration;
    QVAnimationCurve m_curve;
    int m_mode = Sequential;
    double m_progress = 0;
    double m_began = 0;
    std::vector<Target> m_targets;
    NS::Ref<NS::Timer> m_timer;
    std::function<void()> m_didEnd;
};

class QVWindowShakeAnimator {
public:
    // The legs a shake of `count` runs for a window at `frame`: F→L, L→R, k × (R→L, L→R), R→F.
    static std::vector<std::pair<NS::Rect, NS::Rect>> legs(const NS::Rect& frame, unsigned count, double displacement);
    // Shakes the window; every leg moves it over 0.035 s and blocks, so the window is back when this returns.
    static void shakeWindow(const NS::Ref<NS::Window>& window, unsigned count, double displacement);
};

// The sprite state is animatable: every animation step of it redraws the layer (its presentation copy draws
// the frame of the animated state); the layer redraws when its bounds change too.
class QVSpriteLayer : public CA::Layer {
    NS_OBJECT(QVSpriteLayer, CA::Layer)
public:
    QVSpriteLayer();
    NS::Ref<NS::Image> image() const { return m_image; }
    void setImage(const NS::Ref<NS::Image>& image) { m_image = image; }
    unsigned long numberOfSprites() const { return m_count; }
    void setNumberOfSprites(unsigned long n) { m_count = n; }
    NS::Size spriteSize() const { return m_spriteSize; }
    void setSpriteSize(const NS::Size& size) { m_spriteSize = size; }
    double spriteState() const { return m_state; }
    void setSpriteState(double state);

    void initWithLayer(const CA::Layer& other) override;
    bool needsDisplayForKey(const QString& key) const override;
    // The current frame of the sheet over the layer's bounds, source-over, fully opaque.
    void drawInContext(QPainter& context) override;
    // The frame shown for a state: the state truncated toward zero. A state within rounding noise of a whole
    // number counts as that number, so that an animation's interpolated 3.9999999 still shows frame 4.
    static long spriteIndex(double state);
    // The part of the sheet drawn for the current state.
    NS::Rect spriteRect() const;

private:
    NS::Ref<NS::Image> m_image;
    unsigned long m_count = 0;
    NS::Size m_spriteSize{0, 0};
    double m_state = 0;
};

// The frame of the picture a popover vanishes with: its size, centred on the panel's centre (rounded up).
NS::Rect QVPoofFrame(const NS::Rect& panelFrame, const NS::Size& pictureSize);
