/*
 * Base view behaviour: geometry held as bounds plus center under the layer's affine transform,
 * point and rect conversion through the tree's root, the subview tree with its move and window
 * hooks, deferred layout and display flags, and the animation calls. Geometry setters push the
 * derived frame into the layer and, on a size change, autoresize the children and schedule layout.
 * Layout requests queue at most one main run loop task per view until it runs. Animation calls
 * change nothing gradually; they run the changes at once and only time the completion and did-stop
 * handlers on the main run loop.
 */
#include "platform/uikit/View.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/AlertRegistry.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace clipora::platform {

namespace {

// Settings of one begin/commit animation block.
struct AnimationContext {
    std::string id;
    double duration = 0.2;
    double delay = 0;
    // Run on the main run loop with the block's id and true once delay plus duration have passed.
    std::function<void(const std::string&, bool)> didStop;
};

// Interface objects live on the main thread; so does this state.
struct AnimationState {
    std::vector<AnimationContext> contexts;
    // Counts open begin/commit blocks and animation closures still running; isInsideAnimationBlock
    // reads it.
    int blockDepth = 0;
    // When false, completion and did-stop handlers still run, but with no delay.
    bool enabled = true;
};

// One shared state, created on first use.
AnimationState& animationState() {
    static AnimationState state;
    return state;
}

void runAfter(double seconds, std::function<void()> task) {
    // Negative delays are clamped to zero rather than passed to the run loop.
    RunLoop::main()->performAfterDelay(std::max(0.0, seconds), std::move(task), nullptr, {}, {RunLoop::commonModes});
}

// Share of `delta` for each flexible part, in proportion to the parts' sizes
// (evenly when they add up to nothing).
void distribute(float delta, float* parts[3], const bool flexible[3]) {
    float sum = 0;
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        if (!flexible[i]) continue;
        sum += *parts[i];
        ++count;
    }
    // With no flexible part the whole change is lost and every part keeps its size.
    if (count == 0) return;
    // Example: width 100 and right margin 50 flexible, delta 30: sum 150, width gets 20 and margin
    // 10; were both 0, each would get 15.
    for (int i = 0; i < 3; ++i) {
        if (!flexible[i]) continue;
        *parts[i] += sum > 0 ? delta * (*parts[i] / sum) : delta / static_cast<float>(count);
    }
}

}  // namespace

// Every constructor passes through here, so layer_ exists before any geometry call.
View::View() : layer_(std::make_shared<Layer>()) {}

View::View(Rect frame) : View() {
    Rect f = frame.standardized();
    bounds_ = {0, 0, f.size.width, f.size.height};
    // Frame {10,20,100,40} gives bounds {0,0,100,40} and center {60,40}; standardized first turns
    // negative sizes positive.
    center_ = {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    layer_->setFrame(f);
}

View::~View() = default;

// --- Geometry ---

Rect View::frame() const {
    // The frame is derived: bounds size centred on zero, transformed, then moved to center; bounds
    // origin plays no part. Identity example: 100x40 at center {60,40} gives {-50,-20} offset to
    // {10,20,100,40}.
    Rect local{-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width, bounds_.size.height};
    const AffineTransform& t = layer_->affineTransform();
    if (!t.isIdentity()) local = t.apply(local);
    return local.offsetBy(center_.x, center_.y);
}

void View::setFrame(Rect frame) {
    Rect f = frame.standardized();
    Size old = bounds_.size;
    // Only center and bounds size are set, so any transform stays applied on top of the new frame.
    center_ = {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    bounds_.size = f.size;
    // The layer gets the re-derived frame, which differs from the argument when a transform is
    // set.
    layer_->setFrame(this->frame());
    // Moving alone triggers nothing; only a size change autoresizes children and schedules layout.
    if (!(old == bounds_.size)) boundsSizeDidChange(old);
}

void View::setBounds(Rect bounds) {
    Size old = bounds_.size;
    // An origin change moves no frame but shifts how children's points convert, since toSuperview
    // and fromSuperview subtract it.
    bounds_ = bounds;
    layer_->setFrame(frame());
    if (!(old == bounds_.size)) boundsSizeDidChange(old);
}

void View::setCenter(Point center) {
    center_ = center;
    layer_->setFrame(frame());
}

void View::setTransform(const AffineTransform& transform) {
    layer_->setAffineTransform(transform);
    layer_->setFrame(frame());
}

void View::boundsSizeDidChange(Size oldSize) {
    resizeSubviews(oldSize);
    setNeedsLayout();
    // ContentModeRedraw is the only content mode that asks for a redraw on resize here.
    if (contentMode_ == ContentModeRedraw) setNeedsDisplay();
}

void View::resizeSubviews(Size oldSize) {
    if (!autoresizesSubviews_) return;
    // A copy is iterated so a hook that edits this view's children cannot invalidate the loop.
    auto children = subviews_;
    for (auto& child : children) child->autoresizeInSuperview(oldSize, bounds_.size);
}

void View::autoresizeInSuperview(Size oldSize, Size newSize) {
    if (autoresizingMask_ == AutoresizingNone) return;
    Rect f = frame();
    // Margins are measured against the old superview size. Superview 320 to 480 wide, child x 20,
    // width 280, right 20, FlexibleWidth only: width becomes 440.
    float left = f.origin.x, width = f.size.width, right = oldSize.width - f.maxX();
    float top = f.origin.y, height = f.size.height, bottom = oldSize.height - f.maxY();
    float* horizontal[3] = {&left, &width, &right};
    const bool hFlex[3] = {(autoresizingMask_ & AutoresizingFlexibleLeftMargin) != 0,
                           (autoresizingMask_ & AutoresizingFlexibleWidth) != 0,
                           (autoresizingMask_ & AutoresizingFlexibleRightMargin) != 0};
    float* vertical[3] = {&top, &height, &bottom};
    const bool vFlex[3] = {(autoresizingMask_ & AutoresizingFlexibleTopMargin) != 0,
                           (autoresizingMask_ & AutoresizingFlexibleHeight) != 0,
                           (autoresizingMask_ & AutoresizingFlexibleBottomMargin) != 0};
    distribute(newSize.width - oldSize.width, horizontal, hFlex);
    distribute(newSize.height - oldSize.height, vertical, vFlex);
    // Shrinking can push a flexible size below zero; it is clamped to 0.
    setFrame({left, top, std::max(0.0f, width), std::max(0.0f, height)});
}

Point View::toSuperview(Point p) const {
    // The point is taken relative to the bounds centre, transformed, then offset by center. With
    // bounds {0,100,w,h}, point {0,100} maps to the frame's top-left.
    Point local{p.x - (bounds_.origin.x + bounds_.size.width / 2), p.y - (bounds_.origin.y + bounds_.size.height / 2)};
    Point moved = layer_->affineTransform().apply(local);
    return {moved.x + center_.x, moved.y + center_.y};
}

Point View::fromSuperview(Point p) const {
    Point local{p.x - center_.x, p.y - center_.y};
    // A non-invertible transform leaves the point untransformed.
    if (auto inverse = layer_->affineTransform().inverted()) local = inverse->apply(local);
    return {local.x + bounds_.origin.x + bounds_.size.width / 2, local.y + bounds_.origin.y + bounds_.size.height / 2};
}

std::shared_ptr<const View> View::rootView() const {
    // shared_from_this requires the view to be owned by a shared_ptr.
    auto self = std::static_pointer_cast<const View>(shared_from_this());
    while (auto up = self->superview()) self = up;
    return self;
}

Point View::toRoot(Point p) const {
    const View* v = this;
    std::shared_ptr<View> up;
    // The loop stops at the root, so the root's own transform and center are never applied: root
    // coordinates are the root's bounds space.
    while ((up = v->superview())) {
        p = v->toSuperview(p);
        v = up.get();
    }
    return p;
}

Point View::fromRoot(Point p) const {
    std::vector<const View*> chain;
    // Collects this view up to and including the root.
    for (const View* v = this; v; v = v->superview_.lock().get()) chain.push_back(v);
    // chain.back() is the root itself: its coordinates are the root's.
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) p = (*it)->fromSuperview(p);
    return p;
}

Point View::convertPointToView(Point point, const std::shared_ptr<const View>& view) const {
    Point inRoot = toRoot(point);
    // A null target means root coordinates.
    return view ? view->fromRoot(inRoot) : inRoot;
}

Point View::convertPointFromView(Point point, const std::shared_ptr<const View>& view) const {
    Point inRoot = view ? view->toRoot(point) : point;
    return fromRoot(inRoot);
}

// Four corners are converted because a rotation can move any of them to the extremes; the result
// is their bounding box.
Rect View::convertRectToView(Rect rect, const std::shared_ptr<const View>& view) const {
    Rect r = rect.standardized();
    Point a = convertPointToView({r.minX(), r.minY()}, view);
    Point b = convertPointToView({r.maxX(), r.maxY()}, view);
    Point c = convertPointToView({r.maxX(), r.minY()}, view);
    Point d = convertPointToView({r.minX(), r.maxY()}, view);
    float x0 = std::min({a.x, b.x, c.x, d.x}), x1 = std::max({a.x, b.x, c.x, d.x});
    float y0 = std::min({a.y, b.y, c.y, d.y}), y1 = std::max({a.y, b.y, c.y, d.y});
    return {x0, y0, x1 - x0, y1 - y0};
}

// Same four-corner bounding box as convertRectToView, in the opposite direction.
Rect View::convertRectFromView(Rect rect, const std::shared_ptr<const View>& view) const {
    Rect r = rect.standardized();
    Point a = convertPointFromView({r.minX(), r.minY()}, view);
    Point b = convertPointFromView({r.maxX(), r.maxY()}, view);
    Point c = convertPointFromView({r.maxX(), r.minY()}, view);
    Point d = convertPointFromView({r.minX(), r.maxY()}, view);
    float x0 = std::min({a.x, b.x, c.x, d.x}), x1 = std::max({a.x, b.x, c.x, d.x});
    float y0 = std::min({a.y, b.y, c.y, d.y}), y1 = std::max({a.y, b.y, c.y, d.y});
    return {x0, y0, x1 - x0, y1 - y0};
}

bool View::pointInside(Point point) const { return bounds_.contains(point); }

std::shared_ptr<View> View::hitTest(Point point) {
    // Hidden, non-interactive or nearly transparent views (alpha below 0.01) take no touches, nor
    // does anything beneath them.
    if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01f) return nullptr;
    // A child reaching outside its parent's bounds cannot be hit there.
    if (!pointInside(point)) return nullptr;
    auto children = subviews_;
    // Last subview first, as it is drawn on top.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (auto hit = (*it)->hitTest((*it)->fromSuperview(point))) return hit;
    }
    return std::static_pointer_cast<View>(shared_from_this());
}

// --- Appearance ---

void View::setAlpha(float alpha) {
    alpha_ = std::clamp(alpha, 0.0f, 1.0f);
    layer_->setOpacity(alpha_);
}

void View::setHidden(bool hidden) {
    hidden_ = hidden;
    layer_->setHidden(hidden);
}

void View::setBackgroundColor(std::optional<Color> color) {
    backgroundColor_ = color;
    layer_->setBackgroundColor(std::move(color));
}

bool View::isEffectivelyHidden() const {
    for (const View* v = this; v; v = v->superview_.lock().get()) {
        // Any hidden or fully transparent ancestor hides this view; unlike hitTest, alpha 0.005
        // counts as visible here.
        if (v->hidden_ || v->alpha_ <= 0) return true;
    }
    return false;
}

// --- Identity ---

std::shared_ptr<View> View::viewWithTag(int tag) {
    // Depth-first with self first, so a shallower match wins and earlier children win among
    // siblings; null when nothing matches.
    if (tag_ == tag) return std::static_pointer_cast<View>(shared_from_this());
    for (auto& child : subviews_) {
        if (auto found = child->viewWithTag(tag)) return found;
    }
    return nullptr;
}

// --- Hierarchy ---

std::shared_ptr<Window> View::window() const {
    auto root = rootView();
    // Null unless the tree's root is a Window.
    return std::dynamic_pointer_cast<Window>(std::const_pointer_cast<View>(root));
}

void View::addSubview(const std::shared_ptr<View>& view) { insertSubview(view, subviews_.size()); }

void View::insertSubviewAtIndex(const std::shared_ptr<View>& view, std::size_t index) { insertSubview(view, index); }

void View::insertSubviewBelowSubview(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    // An unknown sibling appends the view on top.
    insertSubview(view, it == subviews_.end() ? subviews_.size() : static_cast<std::size_t>(it - subviews_.begin()));
}

void View::insertSubviewAboveSubview(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    insertSubview(view,
                  it == subviews_.end() ? subviews_.size() : static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
    // Null and self are ignored.
    if (!view || view.get() == this) return;
    // A view cannot hold one of its own ancestors.
    for (auto up = superview(); up; up = up->superview()) {
        if (up == view) return;
    }
    auto self = std::static_pointer_cast<View>(shared_from_this());
    // view may refer to the entry in the old parent's subviews_, which detachFromSuperview erases;
    // keep holds the view alive.
    auto keep = view;
    // Both windows are read before detaching, when the old root is still reachable.
    auto oldWindow = view->window();
    auto newWindow = window();
    if (view->superview() == self) {
        // Reordering within the same superview.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        std::size_t at = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // After the erase, later indices shift down: [a,b,c] moving a to 2 gives [b,a,c], before
        // c. Reordering sends no hooks and schedules no layout.
        if (index > at) --index;
        // Indices past the end append.
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
        return;
    }
    // Order: willMoveToSuperview, old parent's willRemoveSubview, insert, window hooks only if the
    // window differs, then didMoveToSuperview and didAddSubview.
    view->willMoveToSuperview(self);
    view->detachFromSuperview();
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
    view->superview_ = self;
    if (oldWindow != newWindow) view->moveToWindow(oldWindow, newWindow);
    view->didMoveToSuperview();
    didAddSubview(view);
    view->setNeedsLayout();
    setNeedsLayout();
}

void View::detachFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    // Keeps the view alive while it is erased from the parent's list.
    auto keep = std::static_pointer_cast<View>(shared_from_this());
    parent->willRemoveSubview(keep);
    auto& list = parent->subviews_;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    superview_.reset();
    parent->setNeedsLayout();
}

void View::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    auto keep = std::static_pointer_cast<View>(shared_from_this());
    // Read before detaching; afterwards the view is its own root.
    auto oldWindow = window();
    willMoveToSuperview(nullptr);
    detachFromSuperview();
    if (oldWindow) moveToWindow(oldWindow, nullptr);
    didMoveToSuperview();
}

void View::moveToWindow(const std::shared_ptr<Window>& oldWindow, const std::shared_ptr<Window>& newWindow) {
    willMoveToWindow(newWindow);
    // A first responder leaving the screen resigns before its subtree is told.
    if (!newWindow && isFirstResponder()) resignFirstResponder();
    auto children = subviews_;
    for (auto& child : children) child->moveToWindow(oldWindow, newWindow);
    // A sheet shown in a view that leaves the screen goes with it.
    if (oldWindow && !newWindow) AlertRegistry::cancelSheetsShownIn(this);
    didMoveToWindow();
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    // Unknown views are ignored; like the calls below, reordering sends no hooks and schedules no
    // layout.
    if (it == subviews_.end()) return;
    subviews_.erase(it);
    subviews_.push_back(view);
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), view);
}

void View::exchangeSubviewAtIndexWithSubviewAtIndex(std::size_t first, std::size_t second) {
    // Out-of-range indices leave the order unchanged.
    if (first >= subviews_.size() || second >= subviews_.size()) return;
    std::swap(subviews_[first], subviews_[second]);
}

bool View::isDescendantOfView(const std::shared_ptr<const View>& view) const {
    if (!view) return false;
    // Starts at this view, so a view counts as its own descendant.
    for (const View* v = this; v; v = v->superview_.lock().get()) {
        if (v == view.get()) return true;
    }
    return false;
}

// --- Layout ---

Size View::sizeThatFits(Size) const { return bounds_.size; }

void View::sizeToFit() {
    Rect f = frame();
    // Keeps the origin; the base sizeThatFits returns the current size, so a plain View keeps its
    // frame.
    f.size = sizeThatFits(bounds_.size);
    setFrame(f);
}

void View::setNeedsLayout() {
    // Requests are coalesced: one queued task per view until it runs.
    if (needsLayout_) return;
    needsLayout_ = true;
    std::weak_ptr<Responder> weak = weak_from_this();
    if (weak.expired()) return;  // not shared yet: laid out on first layoutIfNeeded
    // Captured weakly so a pending pass does not keep a discarded view alive.
    RunLoop::main()->perform([weak] {
        if (auto self = std::static_pointer_cast<View>(weak.lock())) self->layoutIfNeeded();
    });
}

void View::layoutIfNeeded() {
    // layoutSubviews may remove this view from its superview and drop its last owner.
    auto keep = shared_from_this();
    if (needsLayout_) {
        // Cleared before layoutSubviews, so a setNeedsLayout made inside it queues a new pass
        // instead of being swallowed.
        needsLayout_ = false;
        layoutSubviews();
    }
    // Children are visited even when this view had nothing to lay out.
    auto children = subviews_;
    for (auto& child : children) child->layoutIfNeeded();
}

// --- Drawing ---

void View::setNeedsDisplay() {
    needsDisplay_ = true;
    // The whole bounds size, at origin zero, becomes dirty.
    dirtyRect_ = {0, 0, bounds_.size.width, bounds_.size.height};
}

void View::setNeedsDisplayInRect(Rect rect) {
    // A later rect grows the pending area instead of replacing it.
    dirtyRect_ = needsDisplay_ ? dirtyRect_.unionWith(rect) : rect;
    needsDisplay_ = true;
}

void View::displayIfNeeded() {
    if (!needsDisplay_) return;
    // Cleared before drawRect so a redraw requested while drawing is kept.
    needsDisplay_ = false;
    drawRect(dirtyRect_);
}

void View::drawRect(Rect) {}

// --- Hooks ---

void View::willMoveToSuperview(const std::shared_ptr<View>&) {}
void View::willMoveToWindow(const std::shared_ptr<Window>&) {}
void View::didAddSubview(const std::shared_ptr<View>&) {}
void View::willRemoveSubview(const std::shared_ptr<View>&) {}

std::shared_ptr<Responder> View::nextResponder() const {
    // A view with a controller passes events to it before its superview.
    if (auto controller = viewController_.lock()) return controller;
    return superview();
}

std::string View::description() const {
    return "<" + className() + ": frame = " + frame().description() + "; tag = " + std::to_string(tag_) + ">";
}

// --- Animations ---

void View::animateWithDurationAnimations(double duration, const std::function<void()>& animations) {
    animateWithDurationDelayOptionsAnimationsCompletion(duration, 0, 0, animations, nullptr);
}

void View::animateWithDurationAnimationsCompletion(double duration, const std::function<void()>& animations,
                                                   std::function<void(bool)> completion) {
    animateWithDurationDelayOptionsAnimationsCompletion(duration, 0, 0, animations, std::move(completion));
}

void View::animateWithDurationDelayOptionsAnimationsCompletion(double duration, double delay, unsigned options,
                                                               const std::function<void()>& animations,
                                                               std::function<void(bool)> completion) {
    auto& state = animationState();
    // The closure runs at once inside the block, so every change it makes takes effect
    // immediately.
    ++state.blockDepth;
    if (animations) animations();
    --state.blockDepth;
    (void)options;
    if (!completion) return;
    // Disabled animations still run the completion, on the next main run loop turn, always with
    // true.
    double total = state.enabled ? delay + duration : 0;
    runAfter(total, [completion = std::move(completion)] { completion(true); });
}

void View::beginAnimations(std::string animationID) {
    auto& state = animationState();
    AnimationContext context;
    context.id = std::move(animationID);
    state.contexts.push_back(std::move(context));
    // Blocks nest; the setters below apply to the innermost open one.
    ++state.blockDepth;
}

void View::setAnimationDuration(double duration) {
    auto& state = animationState();
    // Outside a block the call is ignored.
    if (!state.contexts.empty()) state.contexts.back().duration = duration;
}

void View::setAnimationDelay(double delay) {
    auto& state = animationState();
    if (!state.contexts.empty()) state.contexts.back().delay = delay;
}

void View::setAnimationCurve(AnimationCurve) {}

void View::setAnimationDidStopHandler(std::function<void(const std::string&, bool)> handler) {
    auto& state = animationState();
    if (!state.contexts.empty()) state.contexts.back().didStop = std::move(handler);
}

void View::commitAnimations() {
    auto& state = animationState();
    // A commit without a begin is ignored.
    if (state.contexts.empty()) return;
    AnimationContext context = std::move(state.contexts.back());
    state.contexts.pop_back();
    --state.blockDepth;
    // A block without a handler ends here with nothing scheduled.
    if (!context.didStop) return;
    double total = state.enabled ? context.delay + context.duration : 0;
    runAfter(total, [context = std::move(context)] { context.didStop(context.id, true); });
}

void View::setAnimationsEnabled(bool enabled) { animationState().enabled = enabled; }

bool View::areAnimationsEnabled() { return animationState().enabled; }

bool View::isInsideAnimationBlock() { return animationState().blockDepth > 0; }

}  // namespace clipora::platform
