// The GdkPixbuf loader's row target against the streaming load's table of
// cases (tests/support/row_stream_cases.h): what the contract refuses ends
// in a corrupt-image GError and no pixbuf; a whole load is a pixbuf whose
// rows are the rows delivered (grey indexes, the scripted file having no
// palette), strips of them reported as they came.

#include "pixbuf_load.h"
#include "row_stream_cases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

void countRows(GdkPixbuf*, int, int y, int, int height, gpointer rows) {
    EXPECT_EQ(*static_cast<int*>(rows), y) << "strips in order, none twice";
    *static_cast<int*>(rows) = y + height;
}

TEST(StreamContract, PixbufTargetEndsAsTheContractSays) {
    const std::string path = std::string(XWD_SOURCE_DIR) + "/samples/xvfb-8.xwd";  // any file: the filter is scripted
    xwdtest::runStreamCases(false, [&](const xwdtest::StreamCase& c, const host::Filter& filter,
                                       const host::LoadPlan& plan) {
        int rowsReported = 0;
        xwdgdk::LoadCallbacks callbacks;
        callbacks.updated = countRows;
        callbacks.userData = &rowsReported;
        GdkPixbuf* pixbuf = nullptr;
        GError* error = nullptr;
        gboolean ok = xwdgdk::loadFile(filter, path.c_str(), plan, callbacks, &pixbuf, &error);
        EXPECT_EQ(ok == TRUE, c.want == FLT_SUCCESS) << c.what;
        EXPECT_EQ(xwdtest::ScriptedFilter::loads(), c.loadRuns ? 1 : 0) << c.what;
        EXPECT_EQ(rowsReported, c.wantRows) << c.what << ": what a failed load decoded is reported too";
        if (!ok) {
            ASSERT_NE(error, nullptr) << c.what;
            EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE) << c.what;
            EXPECT_EQ(pixbuf, nullptr) << c.what;
            g_error_free(error);
            return;
        }
        ASSERT_NE(pixbuf, nullptr) << c.what;
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        for (int y = 0; y < c.height; ++y)
            EXPECT_EQ(pixels[y * gdk_pixbuf_get_rowstride(pixbuf)], y) << c.what << ", row " << y;
        g_object_unref(pixbuf);
    });
}

}  // namespace
