#pragma once

// The eight Exif Orientation values written out independently of the
// program's own mapping, for tests that make or check turned pictures.

struct Point {
    int x, y;
};

// Where stored pixel (x, y) of a stored w x h picture is seen once shown
// upright, from what each Orientation value says about the stored picture's
// row 0 and column 0. Values outside 2..8 show the picture as stored.
inline Point UprightPlace(int orientation, int x, int y, int w, int h) {
    switch (orientation) {
        case 2:
            return {w - 1 - x, y};  // row 0 top, column 0 right
        case 3:
            return {w - 1 - x, h - 1 - y};  // row 0 bottom, column 0 right
        case 4:
            return {x, h - 1 - y};  // row 0 bottom, column 0 left
        case 5:
            return {y, x};  // row 0 left, column 0 top
        case 6:
            return {h - 1 - y, x};  // row 0 right, column 0 top
        case 7:
            return {h - 1 - y, w - 1 - x};  // row 0 right, column 0 bottom
        case 8:
            return {y, w - 1 - x};  // row 0 left, column 0 bottom
        default:
            return {x, y};  // row 0 top, column 0 left
    }
}
