// The host's streaming load against the table of cases every target runs
// (support/row_stream_cases.h), the stored header against its field
// tables, and the signature against the filter's own test of the first
// bytes.

#include "test_support.h"

#include "row_stream_cases.h"

#include <string>

namespace xwdtest {
namespace {

// A target that keeps the first byte of each row it takes, and stops where
// the case says.
class RecordingTarget {
public:
    // A stopAt of 0 refuses in begin(), before any row is offered; a larger value refuses the row
    // of that index; a negative one matches no row index, so the target takes everything.
    explicit RecordingTarget(int32_t stopAt) : stopAt_(stopAt) {}
    bool begin(const host::RowDecoder& decoder) {
        // Set before the answer is given, so a target that refuses at once still counts as begun.
        // The check of begun against c.delivered relies on this.
        begun = true;
        paletteCount = decoder.paletteCount();
        return stopAt_ != 0;
    }
    bool row(int32_t y, const uint8_t* pixels, const host::RowDecoder&) {
        // The refused row is left out of firstBytes, so its size is the number of rows taken: with
        // stopAt 3, rows 0 to 2 are kept and the size is 3.
        if (y == stopAt_) return false;
        firstBytes.push_back(pixels[0]);
        return true;
    }
    bool begun = false;
    // Starts at -1 so that a target that never began cannot be mistaken for one given an empty
    // palette.
    int32_t paletteCount = -1;
    std::vector<uint8_t> firstBytes;

private:
    int32_t stopAt_;
};

// Eight zero bytes, no picture. The results the tests expect come from the StreamCase, so the file
// serves only as a path that can be opened.
std::string anyFile() {
    std::string path = tempPath("scripted.xwd");
    writeFile(path, Bytes(8, 0));
    return path;
}

TEST(RowStream, EveryCaseEndsAsTheContractSays) {
    const std::string path = anyFile();
    runStreamCases(true, [&](const StreamCase& c, const host::Filter& filter, const host::LoadPlan& plan) {
        RecordingTarget target(c.stopAt);
        host::StreamResult result = host::streamLoad(filter, path, plan, host::rowTargetOf(target));
        EXPECT_EQ(result.status, c.want) << c.what;
        EXPECT_EQ(result.rows, c.wantRows) << c.what;
        EXPECT_EQ(ScriptedFilter::loads(), c.loadRuns ? 1 : 0) << c.what;
        // The rows taken are rows 0, 1, ... in order; the target began at the
        // first row a load delivered, with the palette of an 8-bit picture.
        ASSERT_EQ(target.firstBytes.size(), static_cast<size_t>(c.wantRows)) << c.what;
        // Row y is expected to start with the byte y, so a row that is dropped, repeated or out of
        // order shows up. One byte can tell only rows 0 to 255 apart.
        for (size_t y = 0; y < target.firstBytes.size(); ++y) EXPECT_EQ(target.firstBytes[y], y) << c.what;
        EXPECT_EQ(target.begun, c.loadRuns && !c.delivered.empty()) << c.what;
        if (target.begun) {
            EXPECT_EQ(target.paletteCount, 256) << c.what;
        }
    });
}

// host::load streams into its image; it knows no file size, so the cases
// it runs are those of no size, and its image never stops a load.
TEST(RowStream, HostLoadEndsAsTheContractSays) {
    const std::string path = anyFile();
    runStreamCases(false, [&](const StreamCase& c, const host::Filter& filter, const host::LoadPlan&) {
        if (c.fileBytes >= 0) return;
        host::Image image;
        EXPECT_EQ(host::load(filter, path, &image), c.want) << c.what;
        // After a failed load the image may lack rows, so its contents are compared only on
        // success.
        if (c.want != FLT_SUCCESS) return;
        for (int32_t y = 0; y < c.height; ++y) EXPECT_EQ(image.row(y)[0], y) << c.what;
    });
}

TEST(RowStream, PlanLoadRefusesNoPixelsAndReadsTheXyBitmapFlag) {
    X11Header h = x11Header(16, 2, 1, 1);
    h.pixmap_format = 0;  // XYBitmap
    const std::string path = tempPath("xybitmap.xwd");
    Bytes file = x11File(h, Bytes(), Bytes(2 * h.bytes_per_line, 0));
    writeFile(path, file);
    host::LoadPlan plan;
    ASSERT_EQ(host::planLoad(filter(), path, static_cast<int64_t>(file.size()), &plan), FLT_SUCCESS);
    EXPECT_TRUE(plan.xyBitmap);
    EXPECT_EQ(plan.fileBytes, static_cast<int64_t>(file.size()));
    EXPECT_EQ(plan.rowBits, 1);

    // The width of 0 must be refused even though the path names a well-formed file: the numbers
    // planLoad judges come from the filter it is handed. The -1 stands for a file size that is not
    // known.
    StreamCase none = streamCases()[0];
    none.width = 0;
    EXPECT_EQ(host::planLoad(ScriptedFilter::playing(none), path, -1, &plan), FLT_ERR_BAD_FORMAT);
}

// ---- The stored header ------------------------------------------------------

// A header whose every field holds its own value (its index + 1, negative
// for signed fields), stored in the given byte order.
template <class Fields>
Bytes headerOfTable(const std::vector<host::FieldSpec<Fields>>& table, size_t size, bool big) {
    Bytes bytes(size, 0);
    for (size_t i = 0; i < table.size(); ++i) {
        const host::FieldSpec<Fields>& field = table[i];
        // Offsets 0 and 4 hold the header size and the version (7 for X11, 6 for X10), without
        // which the bytes would not be recognised as a header. Every other field gets its index +
        // 1, so a reader that mixes up two fields gets a wrong value.
        int64_t value = field.offset == 0 ? int64_t(size) : field.offset == 4 ? (size == 100 ? 7 : 6) : int64_t(i + 1);
        // The size and version stay positive even if the table calls them signed, since a negated
        // one would no longer identify the header.
        if (field.isSigned && field.offset > 4) value = -value;
        // The conversion gives two's complement, and the loop stores only the field's low bytes:
        // -3 becomes 0xFFFFFFFD, and a 2-byte field keeps FF FD, which must be sign-extended when
        // read back.
        uint32_t stored = static_cast<uint32_t>(value);
        for (uint8_t b = 0; b < field.bytes; ++b) {
            // For a 2-byte field the shifts are 8 then 0 in big-endian order, and 0 then 8 in
            // little-endian order.
            int shift = big ? 8 * (field.bytes - 1 - b) : 8 * b;
            bytes[field.offset + b] = static_cast<uint8_t>(stored >> shift);
        }
    }
    return bytes;
}

// Works out the wanted values by the same rule as headerOfTable, so the two must be changed
// together. Each value is checked twice: in the decoded struct and in the list made for display,
// which must follow the table's order.
template <class Fields>
void expectEveryField(const std::vector<host::FieldSpec<Fields>>& table, const Fields& fields,
                      const host::StoredHeader& header, size_t size) {
    std::vector<host::ShownField> shown = host::shownFields(header);
    ASSERT_EQ(shown.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const host::FieldSpec<Fields>& field = table[i];
        int64_t want = field.offset == 0 ? int64_t(size) : field.offset == 4 ? (size == 100 ? 7 : 6) : int64_t(i + 1);
        if (field.isSigned && field.offset > 4) want = -want;
        EXPECT_EQ(fields.*field.member, want) << field.name;
        EXPECT_STREQ(shown[i].name, field.name);
        EXPECT_EQ(shown[i].value, want) << field.name;
        EXPECT_EQ(shown[i].mask, field.show == host::FieldShow::Mask) << field.name;
    }
}

TEST(StoredHeader, EveryFieldOfTheTablesIsReadInBothByteOrders) {
    for (bool big : {true, false}) {
        // One header takes both reads, X11 first, so the X10 read must also replace the signature
        // the X11 read left behind.
        host::StoredHeader header;
        Bytes x11 = headerOfTable(host::x11FieldTable(), 100, big);
        ASSERT_TRUE(host::readStoredHeader(x11.data(), x11.size(), &header));
        EXPECT_TRUE(header.isX11());
        EXPECT_EQ(header.signature.bigEndian, big);
        expectEveryField(host::x11FieldTable(), header.x11, header, 100);

        Bytes x10 = headerOfTable(host::x10FieldTable(), 40, big);
        ASSERT_TRUE(host::readStoredHeader(x10.data(), x10.size(), &header));
        EXPECT_EQ(header.signature.variant, host::XwdVariant::X10);
        expectEveryField(host::x10FieldTable(), header.x10, header, 40);
    }
}

TEST(StoredHeader, SizesOfTheImageAndTheFile) {
    struct Case {
        const char* what;
        uint32_t format, depth;
        int64_t imageBytes;
    } cases[] = {
        {"ZPixmap: one plane", 2, 24, 4 * 10 * 3},
        {"XYPixmap: a plane a bit of depth", 1, 3, 4 * 10 * 3},
        {"XYBitmap: one plane at any depth", 0, 8, 4 * 10},
    };
    for (const Case& c : cases) {
        X11Header h = x11Header(10, 10, c.depth, c.format == 2 ? 32 : 1);
        h.pixmap_format = c.format;
        // The image size follows the stated row length, not the width: 12 bytes by 10 rows is 120
        // for the ZPixmap. The XYPixmap has 3 planes of 4 by 10, also 120, while the XYBitmap
        // stays at 40 despite its depth of 8.
        h.bytes_per_line = c.format == 2 ? 12 : 4;
        h.ncolors = 2;
        // Four bytes more than the fixed 100 leave room for the window name, whose first byte is
        // set below.
        h.header_size = 104;
        Bytes bytes = x11File(h, Bytes(), Bytes());
        bytes[100] = 'w';
        host::StoredHeader header;
        ASSERT_TRUE(host::readStoredHeader(bytes.data(), bytes.size(), &header)) << c.what;
        EXPECT_EQ(header.imageBytes, c.imageBytes) << c.what;
        // Header, two 12-byte colormap entries and image: 104 + 24 + 120 = 248 for the first two
        // cases, 104 + 24 + 40 = 168 for the bitmap. The size is computed from the fields, as no
        // pixels are passed to x11File.
        EXPECT_EQ(header.fileBytes, uint64_t(104 + 2 * 12 + c.imageBytes)) << c.what;
        EXPECT_EQ(header.xyBitmap(), c.format == 0) << c.what;
        EXPECT_EQ(header.windowName, "w") << c.what;
    }
}

// The signature claims for the filter exactly what the filter's own test
// of the first 8 bytes takes.
TEST(StoredHeader, SignatureIsTheFiltersOwnTest) {
    auto head = [](uint32_t headerSize, uint32_t version, bool big) {
        Bytes bytes;
        for (uint32_t field : {headerSize, version})
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(field >> (big ? 24 - 8 * i : 8 * i)));
        return bytes;
    };
    // Where the variant is None, big is false even for bytes stored big-endian: the byte order is
    // reported only for a recognised header.
    struct Case {
        const char* what;
        Bytes bytes;
        host::XwdVariant variant;
        bool big;
    } cases[] = {
        {"X11", head(100, 7, true), host::XwdVariant::X11, true},
        {"X11 with a window name", head(113, 7, true), host::XwdVariant::X11, true},
        {"X10", head(40, 6, true), host::XwdVariant::X10, true},
        {"X11 header too small for its fields", head(99, 7, true), host::XwdVariant::None, false},
        {"X10 header too small for its fields", head(39, 6, true), host::XwdVariant::None, false},
        {"X11 stored little-endian", head(100, 7, false), host::XwdVariant::X11, false},
        {"X10 stored little-endian", head(40, 6, false), host::XwdVariant::X10, false},
        {"another version", head(100, 5, true), host::XwdVariant::None, false},
        {"PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, host::XwdVariant::None, false},
    };
    for (const Case& c : cases) {
        host::XwdSignature signature = host::xwdSignature(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(signature.variant, c.variant) << c.what;
        EXPECT_EQ(signature.bigEndian, c.big) << c.what;
        // The unqualified XwdVariant is the filter's own enum, separate from host::XwdVariant, so
        // the two are matched by name below and not compared directly.
        XwdVariant filters = xwdDetectVariant(c.bytes.data());
        EXPECT_EQ(signature.filterReads(), filters != XWD_NOT_XWD) << c.what;
        if (signature.filterReads()) {
            EXPECT_EQ(filters, signature.variant == host::XwdVariant::X11 ? XWD_X11 : XWD_X10) << c.what;
        }
    }
    // The same bytes are accepted as X11 at full length; one byte short of both fields, they must
    // be taken for nothing.
    EXPECT_EQ(host::xwdSignature(head(100, 7, true).data(), 7).variant, host::XwdVariant::None);
}

}  // namespace
}  // namespace xwdtest
