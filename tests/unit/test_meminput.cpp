/*
 * Tests MemInput, a stream buffer that reads a caller-owned byte range in place. It is checked
 * through a std::istream reading to the end and seeking from each base point, and directly through
 * pubseekoff and pubseekpos, where any seek outside the range must fail and leave the position
 * unchanged.
 */
#include <gtest/gtest.h>

#include <istream>
#include <limits>
#include <string>

#include "ogc/MemInput.h"
#include "ogc/errors.h"

TEST(MemInput, ReadsTheCallersMemoryAndSeeksFromEachBasePoint) {
    std::string data = "0123456789";
    MemInput buf(data.data(), data.data() + data.size());
    data[1] = 'X';  // not a copy
    std::istream in(&buf);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "0X23456789");
    in.clear();
    in.seekg(0, std::ios_base::end);
    EXPECT_EQ(in.tellg(), std::streampos(10));
    // Reading at the end returns eof and sets failbit, so the clear that follows is needed or the
    // next seekg would be ignored.
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    in.clear();
    in.seekg(4, std::ios_base::beg);
    EXPECT_EQ(in.get(), '4');
    in.seekg(2, std::ios_base::cur);  // from 5
    EXPECT_EQ(in.get(), '7');
    in.seekg(-3, std::ios_base::end);
    const std::streampos mark = in.tellg();
    EXPECT_EQ(mark, std::streampos(7));
    // From 7, seven back gives position 0.
    in.seekg(-7, std::ios_base::cur);
    EXPECT_EQ(in.get(), '0');
    in.seekg(mark);
    EXPECT_EQ(in.get(), '7');
}

TEST(MemInput, SeekOutsideTheBlockChangesNothing) {
    const std::string block = "0123456789";
    MemInput buf(block.data(), block.data() + block.size());
    using off = std::streamoff;
    // A streampos of -1 is how a stream buffer reports a failed seek.
    const std::streampos failed(off(-1));
    ASSERT_EQ(buf.pubseekoff(3, std::ios_base::beg), std::streampos(3));
    // These seeks fail from position 3 and must leave it there, which the sbumpc returning '3' at
    // the end proves.
    EXPECT_EQ(buf.pubseekoff(-1, std::ios_base::beg), failed);
    EXPECT_EQ(buf.pubseekoff(1, std::ios_base::end), failed);
    EXPECT_EQ(buf.pubseekoff(-4, std::ios_base::cur), failed);
    EXPECT_EQ(buf.pubseekpos(11), failed);
    // Offsets so large that adding them to the base would overflow.
    EXPECT_EQ(buf.pubseekoff(std::numeric_limits<off>::max(), std::ios_base::cur), failed);
    EXPECT_EQ(buf.pubseekoff(std::numeric_limits<off>::min(), std::ios_base::end), failed);
    // An unknown seek direction throws rather than returning the failure position.
    EXPECT_THROW(buf.pubseekoff(0, static_cast<std::ios_base::seekdir>(7)), VxXGenericException);
    EXPECT_EQ(buf.sbumpc(), '3');

    // With an empty range, only offset 0 is a valid position.
    MemInput empty(block.data(), block.data());
    EXPECT_EQ(empty.sgetc(), std::char_traits<char>::eof());
    EXPECT_EQ(empty.pubseekoff(0, std::ios_base::end), std::streampos(0));
    EXPECT_EQ(empty.pubseekoff(1, std::ios_base::beg), failed);
}
