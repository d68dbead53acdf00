// Quarter-turn rotation of pixels, points and rectangles.
#include "rotation.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(Rotation, PixelsTurnClockwise) {
    // 3 x 2:  1 2 3
    //         4 5 6
    const std::vector<int> img = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(rotatePixels(img, {3, 2}, 0), img);
    // Code 1 gives a 2 x 3 image whose top row is the old left column read upward (4, 1), then 5,
    // 2 and 6, 3.
    EXPECT_EQ(rotatePixels(img, {3, 2}, 1), (std::vector<int>{4, 1, 5, 2, 6, 3}));  // 2 x 3
    EXPECT_EQ(rotatePixels(img, {3, 2}, 2), (std::vector<int>{6, 5, 4, 3, 2, 1}));
    // Code 3 turns the other way: its top row is the old right column read downward (3, 6).
    EXPECT_EQ(rotatePixels(img, {3, 2}, 3), (std::vector<int>{3, 6, 2, 5, 1, 4}));
    const std::vector<int> rgba = {1, 1, 2, 2};  // 2 x 1, 2 channels
    // The last argument is the channel count, so each two-value pixel moves whole and a half turn
    // swaps the pairs instead of reversing all four values.
    EXPECT_EQ(rotatePixels(rgba, {2, 1}, 2, 2), (std::vector<int>{2, 2, 1, 1}));
}

TEST(Rotation, PointsAndRectanglesMapBothWays) {
    const Size2 native{7, 4};
    for (int code = 0; code < 4; ++code) {
        const Size2 shown = rotatedSize(native, code);
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x) {
                const Point2 n = toNative({x, y}, native, code);
                ASSERT_TRUE(n.x >= 0 && n.x < native.width && n.y >= 0 && n.y < native.height);
                ASSERT_EQ(toDisplayed(n, native, code), (Point2{x, y}));
            }
        const Rect2 r{1, 0, 2, 3};
        const Rect2 shownRect = mapRect(r, native, code, false);
        EXPECT_EQ(mapRect(shownRect, native, code, true), r) << code;
    }
    // Code 1 on a 7 x 4 image shows native (x, y) at (3 - y, x): native row 0 becomes display
    // column 3, and columns 0 and 1 become rows 0 and 1.
    EXPECT_EQ(mapRect({0, 0, 2, 1}, native, 1, false), (Rect2{3, 0, 1, 2}));
}

}  // namespace
}  // namespace engine
