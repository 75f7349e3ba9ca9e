// The Qt plug-in's row target against the streaming load's table of cases
// (tests/support/row_stream_cases.h): what the contract refuses leaves the
// image as it was; a whole load is an image whose rows are the rows
// delivered (grey indexes, the scripted file having no palette).

#include "row_stream_cases.h"
#include "xwd_qimage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StreamContract, QImageTargetEndsAsTheContractSays) {
    const std::string path = std::string(XWD_SOURCE_DIR) + "/samples/xvfb-8.xwd";  // any file: the filter is scripted
    xwdtest::runStreamCases(false, [&](const xwdtest::StreamCase& c, const host::Filter& filter,
                                       const host::LoadPlan& plan) {
        QImage image;
        EXPECT_EQ(xwdqt::load(filter, path, plan, &image), c.want) << c.what;
        EXPECT_EQ(xwdtest::ScriptedFilter::loads(), c.loadRuns ? 1 : 0) << c.what;
        if (c.want != FLT_SUCCESS) {
            EXPECT_TRUE(image.isNull()) << c.what;
            return;
        }
        ASSERT_EQ(image.size(), QSize(c.width, c.height)) << c.what;
        for (int y = 0; y < c.height; ++y) EXPECT_EQ(image.pixel(0, y), qRgb(y, y, y)) << c.what << ", row " << y;
    });
}

}  // namespace
