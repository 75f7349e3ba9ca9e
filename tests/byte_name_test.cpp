// Bytes with a name (host/byte_name.h): what goes in comes out through the
// name and to a writer, in pieces of any size; finished bytes cannot change;
// a closed name leads nowhere; a move hands the name over.

#include "test_support.h"

#include <cstdio>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace xwdtest {
namespace {

using host::NamedBytes;

// Opens the name afresh on each call, so every read starts at the first byte. A name that can't be
// opened and an empty file both give an empty vector.
std::vector<char> readThroughName(const std::string& name) {
    std::vector<char> bytes;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return bytes;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    return bytes;
}

// Joins the pieces sendTo hands to its callback, which returns true to ask for the next one;
// `pieces`, when given, receives the number of calls. The check inside is an EXPECT because a
// fatal ASSERT can't be used in a function that returns a value.
std::vector<char> sent(const NamedBytes& bytes, size_t* pieces = nullptr) {
    std::vector<char> out;
    size_t n = 0;
    EXPECT_TRUE(bytes.sendTo([&](const char* data, size_t size) {
        out.insert(out.end(), data, data + size);
        ++n;
        return true;
    }));
    if (pieces) *pieces = n;
    return out;
}

TEST(NamedBytes, PiecesComeOutThroughTheNameAndToAWriter) {
    NamedBytes bytes;
    ASSERT_TRUE(bytes.inMemory()) << bytes.errorWords();
    std::vector<char> want;
    // The sizes add up to 65,547, which is 11 bytes past 64 KiB. The empty piece comes first, when
    // data() of an empty vector may be null, and append must still succeed.
    for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(65536), size_t(3)}) {
        std::vector<char> more(piece);
        // want.size() is the offset of the piece, so the byte at offset k is k modulo 256 across
        // piece borders; want may grow only after the append.
        for (size_t i = 0; i < piece; ++i) more[i] = static_cast<char>(want.size() + i);
        ASSERT_TRUE(bytes.append(more.data(), more.size()));
        want.insert(want.end(), more.begin(), more.end());
    }
    EXPECT_EQ(bytes.size(), want.size());
    EXPECT_EQ(readThroughName(bytes.name()), want) << "before finishing";
    ASSERT_TRUE(bytes.finish());
    EXPECT_EQ(readThroughName(bytes.name()), want);
    size_t pieces = 0;
    EXPECT_EQ(sent(bytes, &pieces), want);
    EXPECT_EQ(pieces, 2u) << "65,547 bytes in pieces of 64 KiB";
    // A writer that refuses stops the sending at once.
    size_t calls = 0;
    // The callback returns false on calls 1 to 5, so a sender that ignored the refusal would raise
    // the count past 1.
    EXPECT_FALSE(bytes.sendTo([&](const char*, size_t) { return ++calls > 5; }));
    EXPECT_EQ(calls, 1u);
#if defined(__linux__)
    EXPECT_FALSE(bytes.append("x", 1)) << "finished bytes take no more";
    // Opening for writing has to succeed here; the refusal is expected from write and ftruncate.
    const int other = open(bytes.name().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_LT(write(other, "x", 1), 0) << "nothing may change finished bytes through the name either";
    EXPECT_LT(ftruncate(other, 1), 0);
    close(other);
#endif
    EXPECT_EQ(readThroughName(bytes.name()), want);

    NamedBytes moved(std::move(bytes));
    EXPECT_FALSE(bytes.isOpen());
    // A copy taken before close(), so the old name can still be tried afterwards.
    const std::string name = moved.name();
    EXPECT_EQ(readThroughName(name), want) << "the name goes with the move";
    moved.close();
    EXPECT_TRUE(readThroughName(name).empty()) << "a closed name leads nowhere";
    moved.close();  // closing twice is harmless
}

TEST(NamedBytes, CopiedFromAReaderUpToALimit) {
    std::vector<char> source(200000);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7);
    size_t at = 0;
    // Returns the bytes delivered, 0 once `at` reaches the end of source. `at` is captured by
    // reference and carries over from one copy to the next.
    auto reader = [&](char* out, size_t capacity) {
        size_t n = std::min(capacity, std::min<size_t>(1000, source.size() - at));  // a pipe's short reads
        std::copy(source.begin() + at, source.begin() + at + n, out);
        at += n;
        return static_cast<long>(n);
    };
    NamedBytes whole, part, failed;
    ASSERT_TRUE(whole.inMemory());
    ASSERT_TRUE(whole.copyFrom(reader));
    EXPECT_EQ(sent(whole), source);
    // Without this reset the reader would still stand at 200,000 and deliver nothing.
    at = 0;
    ASSERT_TRUE(part.inMemory());
    // The first read gives 1000 bytes, so the next may ask for 500 at most; asking for 1000 or
    // more would leave `at` at 2000.
    ASSERT_TRUE(part.copyFrom(reader, 1500));
    EXPECT_EQ(sent(part), std::vector<char>(source.begin(), source.begin() + 1500));
    EXPECT_EQ(at, 1500u) << "nothing read past the limit";
    ASSERT_TRUE(failed.inMemory());
    EXPECT_FALSE(failed.copyFrom([](char*, size_t) { return -1L; }));
    EXPECT_TRUE(failed.readFailed());

    NamedBytes a, b;
    ASSERT_TRUE(a.inMemory());
    ASSERT_TRUE(b.inMemory());
    EXPECT_NE(a.name(), b.name()) << "two at once have their own names";
}

TEST(NamedBytes, AFileOfTheCallersIsWrittenAndKept) {
    const std::string path = tempPath("named-bytes.bin");
    // Four old bytes against two new ones: without the cut the file would end as a, b, 9, 9.
    writeFile(path, Bytes{9, 9, 9, 9});
    {
        // The inner scope destroys the object before the file is read again, so the check below
        // also covers its destructor.
        NamedBytes bytes;
        ASSERT_TRUE(bytes.inFile(path)) << bytes.errorWords();
        EXPECT_EQ(bytes.name(), path);
        ASSERT_TRUE(bytes.append("ab", 2));
        ASSERT_TRUE(bytes.finish());
        EXPECT_EQ(sent(bytes), std::vector<char>({'a', 'b'}));
    }
    EXPECT_EQ(readFile(path), (Bytes{'a', 'b'})) << "cut to what was appended, and left for its owner";
    NamedBytes missing;
    EXPECT_FALSE(missing.inFile(tempPath("no such folder") + "/x"));
    EXPECT_NE(missing.error(), 0);
}

#if defined(__linux__)
TEST(NamedBytes, AnOpenFileByTheNameOfItsDescriptor) {
    const std::string path = tempPath("named-descriptor.bin");
    writeFile(path, Bytes{1, 2, 3});
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    {
        NamedBytes bytes;
        ASSERT_TRUE(bytes.ofDescriptor(descriptor, 3));
        EXPECT_EQ(bytes.size(), 3u);
        EXPECT_EQ(readThroughName(bytes.name()), std::vector<char>({1, 2, 3}));
        EXPECT_FALSE(bytes.append("x", 1)) << "an open file of someone else's takes no bytes";
    }
    // lseek by 0 reports the current offset, or -1 for a closed descriptor, so a result of 0 shows
    // both that it is open and that it has not moved.
    EXPECT_EQ(lseek(descriptor, 0, SEEK_CUR), 0) << "the descriptor stays open, where it stood";
    close(descriptor);
}
#endif

}  // namespace
}  // namespace xwdtest
