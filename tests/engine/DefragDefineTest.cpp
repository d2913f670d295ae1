/*
 * Pins down the plain data the engine works with: when a file record counts as fragmented, that a
 * copied record shares nothing with its source, and which numeric codes the validity helpers
 * accept.
 */
#include "engine/DefragDefine.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(FILE_INFO, FragmentedMeansTwoOrMoreExtentsWhateverTheirLengths) {
    FILE_INFO file;
    EXPECT_FALSE(file.IsFragmented());
    file.Extents = {{10, 1000}};
    file.ExtentCount = 1;
    EXPECT_FALSE(file.IsFragmented());
    // One extra cluster beside a run of 1000 is enough, because the number of extents decides and
    // not their sizes.
    file.Extents.push_back({2000, 1});
    file.ExtentCount = 2;
    EXPECT_TRUE(file.IsFragmented());
}

TEST(FILE_INFO, ACopyOwnsItsNameAndExtents) {
    FILE_INFO original;
    original.FileName = u"C:\\dir\\file.txt";
    original.Extents = {{10, 5}, {40, 3}};
    original.ExtentCount = 2;
    original.Clusters = 8;

    FILE_INFO copy = original;
    copy.Extents[0].Lcn = 999;
    copy.Extents.push_back({77, 1});
    copy.FileName[0] = u'D';

    EXPECT_EQ(original.Extents, (std::vector<EXTENT>{{10, 5}, {40, 3}}));
    EXPECT_EQ(original.FileName, u"C:\\dir\\file.txt");
}

TEST(Codes, OnlyTheDefinedCodesAreValid) {
    // Sweeping 0 to 255 covers the gap too: status 5 is refused although 4 and 6 are accepted.
    for (unsigned code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(IsFileStatus(code), code <= 4 || code == 6);
        EXPECT_EQ(IsEngineState(code), code <= 7);
        EXPECT_EQ(IsDefragMethod(code), code <= 5);
        EXPECT_EQ(IsIdleState(code), code == 2 || code == 5 || code == 6);
    }
}

}  // namespace
}  // namespace tidewell
