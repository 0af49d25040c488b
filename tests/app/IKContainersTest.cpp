/*
 * These tests cover IKLinkedList, IKMemoryCache and IKImageMemoryCache, using numbered Item
 * objects and blank bitmaps as pictures. The list test checks removal by Location handle and by
 * identity, chunked fast enumeration, and that a change between enumeration calls throws. The
 * cache test runs on a manual clock to check expiry, recency order and the memory warning. The
 * image cache tests follow numberOfPixels through storing, replacing, removing and eviction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/IKLinkedList.h"
#include "app/IKMemoryCache.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Image.h"
#include "tests/app/AppTest.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

// Two Items with the same n are still distinct objects, which the removal-by-identity check relies
// on.
class Item : public Object {
public:
    explicit Item(int n) : n(n) {}
    int n;
};

// The picture has width * height pixels at the default scale, so 100 x 100 counts 10000.
std::shared_ptr<Image> picture(int width, int height) { return Image::imageWithBitmap(Bitmap::make(width, height)); }

// static_pointer_cast assumes every element is an Item.
std::vector<int> numbers(const IKLinkedList& list) {
    std::vector<int> out;
    for (const auto& object : list.allObjects()) out.push_back(std::static_pointer_cast<Item>(object)->n);
    return out;
}

class IKContainersTest : public test::AppTest {};

TEST_F(IKContainersTest, LocationsRemoveInPlaceAndEnumerationSeesEveryElementOnce) {
    IKLinkedList list;
    std::vector<IKLinkedList::Location> locations;
    std::vector<std::shared_ptr<Object>> items;
    for (int i = 0; i < 17; ++i) {
        items.push_back(std::make_shared<Item>(i));
        locations.push_back(list.addObject(items.back()));
    }
    // A null object is refused with a null Location, and the count stays at 17.
    EXPECT_EQ(list.addObject(nullptr), nullptr);
    EXPECT_EQ(list.count(), 17u);

    // Fast enumeration with a 16-slot buffer: two calls, all 17 in order.
    IKLinkedList::EnumerationState state;
    std::shared_ptr<Object> buffer[16];
    std::vector<int> seen;
    // state carries the position between calls: 16 come back, then 1, then 0 ends the loop.
    while (std::size_t n = list.countByEnumeratingWithStateObjectsCount(state, buffer, 16))
        for (std::size_t i = 0; i < n; ++i) seen.push_back(std::static_pointer_cast<Item>(buffer[i])->n);
    EXPECT_EQ(seen.size(), 17u);
    EXPECT_EQ(seen.back(), 16);

    list.removeObjectAtLocation(locations[8]);  // the middle
    list.removeFirstObject();
    list.removeLastObject();
    list.removeObject(items[1]);
    list.removeObject(std::make_shared<Item>(2));  // equal number, not the same object: stays
    // Items 8 (by location), 0 (first), 16 (last) and 1 (by identity) are gone, leaving 13.
    EXPECT_EQ(numbers(list), (std::vector<int>{2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15}));
    // A Location stays valid after removals elsewhere in the list.
    EXPECT_EQ(list.objectAtLocation(locations[9]), items[9]);
    EXPECT_TRUE(list.containsObject(items[2]));
    EXPECT_FALSE(list.containsObject(items[8]));

    // A change during an enumeration is a programming error.
    IKLinkedList::EnumerationState changing;
    list.countByEnumeratingWithStateObjectsCount(changing, buffer, 4);
    list.addObject(items[0]);
    // The second call with the same state detects the add made since the first call.
    EXPECT_ANY_THROW(list.countByEnumeratingWithStateObjectsCount(changing, buffer, 4));

    // The copy is independent: clearing list leaves the copy's 14 (the 13 plus item 0).
    IKLinkedList copy = list;
    list.removeAllObjects();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_FALSE(list.firstObject());
    EXPECT_EQ(copy.count(), 14u);
    IKLinkedList::EnumerationState empty;
    EXPECT_EQ(list.countByEnumeratingWithStateObjectsCount(empty, buffer, 16), 0u);
}

TEST_F(IKContainersTest, TheCacheExpiresAndTracksUse) {
    // With a manual clock, Date::now() moves only by advanceClock.
    useManualClock();
    IKMemoryCache cache;
    auto a = std::make_shared<Item>(1);
    auto b = std::make_shared<Item>(2);
    // a has no expiry. b is stored one second later at t+1 and expires at t+11.
    cache.storeObjectWithName(a, "a");
    advanceClock(1);
    cache.storeObjectWithNameExpiresAfter(b, "b", Date::now().addingTimeInterval(10));
    EXPECT_EQ(cache.nameOfLeastRecentlyUsedObject(), std::optional<std::string>("a"));
    EXPECT_EQ(cache.objectWithName("a"), a);  // touched: now the most recent
    EXPECT_EQ(cache.nameOfMostRecentlyUsedObject(), std::optional<std::string>("a"));
    EXPECT_EQ(cache.nameOfLeastRecentlyUsedObject(), std::optional<std::string>("b"));

    // An expiry already in the past means the object is never held.
    cache.storeObjectWithNameExpiresAfter(std::make_shared<Item>(3), "c", Date::now().addingTimeInterval(-1));
    EXPECT_FALSE(cache.containsObjectWithName("c"));
    // The clock reaches t+11, exactly b's expiry, so the lookup finds it expired and removes it.
    advanceClock(10);
    EXPECT_FALSE(cache.objectWithName("b"));  // expired, and gone
    EXPECT_EQ(cache.count(), 1u);

    // The new expiry is t+12, and after five more seconds it has passed; the warning drops b but
    // keeps a, which never expires.
    cache.storeObjectWithNameExpiresAfter(b, "b", Date::now().addingTimeInterval(1));
    advanceClock(5);
    NotificationCenter::defaultCenter().post(Application::kDidReceiveMemoryWarningNotification);
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_TRUE(cache.containsObjectWithName("a"));
}

TEST_F(IKContainersTest, ThePixelCountNeverDrifts) {
    IKImageMemoryCache cache;
    cache.setMaxNumberOfPixels(10000);
    cache.storeObjectWithName(picture(100, 100), "first");
    EXPECT_EQ(cache.numberOfPixels(), 10000u);
    EXPECT_TRUE(cache.containsObjectWithName("first"));
    // Two pictures would make 20000 pixels against a bound of 10000, so the first is evicted.
    cache.storeObjectWithName(picture(100, 100), "second");  // evicts the first
    EXPECT_FALSE(cache.containsObjectWithName("first"));
    EXPECT_EQ(cache.numberOfPixels(), 10000u);

    // Storing under the same name again replaces the old picture's pixels.
    for (int i = 0; i < 5; ++i) cache.storeObjectWithName(picture(50, 50), "second");
    EXPECT_EQ(cache.numberOfPixels(), 2500u);
    cache.storeObjectWithName(picture(50, 50), "third");
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_EQ(cache.numberOfPixels(), 5000u);
    cache.removeObjectWithName("third");
    EXPECT_EQ(cache.numberOfPixels(), 2500u);

    cache.removeAllObjects();
    EXPECT_EQ(cache.numberOfPixels(), 0u);
    // After the reset the count is 0, so 10000 fits the bound again.
    cache.storeObjectWithName(picture(100, 100), "again");  // fits again after the reset
    EXPECT_TRUE(cache.containsObjectWithName("again"));

    // The 10000-pixel "again" is over the stress bound of 5000, so reducing memory drops it.
    cache.setMaxNumberOfPixelsUnderStress(5000);
    cache.reduceMemoryUsage();
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.numberOfPixels(), 0u);
}

// A picture replaced by something that is no picture gives its pixels back,
// and a picture of scale 2 counts the pixels it holds, not its points.
TEST_F(IKContainersTest, ThePixelCountIsTheRealPixels) {
    IKImageMemoryCache cache;
    cache.setMaxNumberOfPixels(20000);
    cache.storeObjectWithName(picture(100, 100), "a");
    // Replacing the picture with an Item gives back its 10000 pixels, but the name stays stored.
    cache.storeObjectWithName(std::make_shared<Item>(1), "a");
    EXPECT_EQ(cache.numberOfPixels(), 0u);
    EXPECT_TRUE(cache.containsObjectWithName("a"));
    // Nothing counted is left: two pictures of the bound's half both fit.
    cache.storeObjectWithName(picture(100, 100), "b");
    cache.storeObjectWithName(picture(100, 100), "c");
    // The three entries are the Item under "a" plus b and c, and 10000 + 10000 exactly meets the
    // bound of 20000.
    EXPECT_EQ(cache.count(), 3u);
    EXPECT_EQ(cache.numberOfPixels(), 20000u);
    cache.removeAllObjects();

    const auto sharp = Image::imageWithBitmap(Bitmap::make(200, 100), 2);  // 100 x 50 points
    EXPECT_EQ(IKImageMemoryCache::pixelsOf(sharp), 20000u);
    cache.storeObjectWithName(sharp, "sharp");
    EXPECT_EQ(cache.numberOfPixels(), 20000u);
    // 20000 + 1 is over 20000, so the sharp picture is evicted and only 1 pixel is counted.
    cache.storeObjectWithName(picture(1, 1), "one more");  // over the bound: the sharp one goes
    EXPECT_FALSE(cache.containsObjectWithName("sharp"));
    EXPECT_EQ(cache.numberOfPixels(), 1u);
}

}  // namespace
