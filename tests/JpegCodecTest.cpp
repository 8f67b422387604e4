#include "imaging/JpegCodec.h"
#include <gtest/gtest.h>
TEST(JpegCodec, Placeholder) { SUCCEED(); }
