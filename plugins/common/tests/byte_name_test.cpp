// The memory file behind a ByteName: what goes in comes out through the
// name, in pieces of any size; once finished it can change no more; closed,
// its name leads nowhere.

#include "byte_name.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace xwdplugins;

// Checks a ByteName from both sides: bytes go in through the append calls and are read back by
// opening the path like any other file. Each reading opens the path afresh and so starts at offset
// 0, without moving the position where appends continue. A path that cannot be opened gives an
// empty vector, just as an empty file would, and the closed-name check relies on that.
std::vector<char> readThroughName(const char* path) {
    std::vector<char> bytes;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    close(fd);
    return bytes;
}

TEST(ByteName, PiecesComeOutThroughTheNameAndFinishFreezesThem) {
    ByteName name;
    ASSERT_EQ(byteNameOpen(&name), BYTE_NAME_OK);
    std::vector<char> want;
    // The sizes cover an empty append and a piece far larger than the reader's 4096-byte buffer;
    // together they make 65547 bytes.
    for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(65536), size_t(3)}) {
        std::vector<char> bytes(piece);
        // Values run on from the total so far, modulo 256: the 7-byte piece starts at 1 and the
        // large one at 8, so a misplaced small piece shows up as wrong contents.
        for (size_t i = 0; i < piece; ++i) bytes[i] = static_cast<char>(want.size() + i);
        ASSERT_EQ(byteNameAppend(&name, bytes.data(), bytes.size()), BYTE_NAME_OK);
        want.insert(want.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(name.size, want.size());
    EXPECT_EQ(readThroughName(name.path), want) << "before finishing";
    ASSERT_EQ(byteNameFinish(&name), BYTE_NAME_OK);
    EXPECT_EQ(readThroughName(name.path), want);
    EXPECT_NE(byteNameAppend(&name, "x", 1), BYTE_NAME_OK) << "finished bytes take no more";
    // Seals do not prevent opening for writing, so the checks must try the changes themselves: a
    // write, and a cut to 1 byte.
    const int other = open(name.path, O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_LT(write(other, "x", 1), 0) << "nothing may change finished bytes through the name either";
    EXPECT_LT(ftruncate(other, 1), 0);
    close(other);
    EXPECT_EQ(readThroughName(name.path), want);

    // Closing empties name.path, so the path is copied first to have something to try afterwards.
    const std::string path = name.path;
    byteNameClose(&name);
    EXPECT_EQ(name.fd, -1);
    EXPECT_TRUE(readThroughName(path.c_str()).empty()) << "a closed name leads nowhere";
    byteNameClose(&name);  // closing twice is harmless
}

TEST(ByteName, TwoAtOnceHaveTheirOwnNames) {
    ByteName a, b;
    ASSERT_EQ(byteNameOpen(&a), BYTE_NAME_OK);
    ASSERT_EQ(byteNameOpen(&b), BYTE_NAME_OK);
    EXPECT_STRNE(a.path, b.path);
    // The refused open must leave the first file in place; the append and reading below still use
    // it.
    EXPECT_NE(byteNameOpen(&a), BYTE_NAME_OK) << "an open ByteName is not opened again";
    byteNameAppend(&a, "aa", 2);
    byteNameAppend(&b, "b", 1);
    EXPECT_EQ(readThroughName(a.path), std::vector<char>({'a', 'a'}));
    EXPECT_EQ(readThroughName(b.path), std::vector<char>({'b'}));
    byteNameClose(&a);
    byteNameClose(&b);
}

}  // namespace
