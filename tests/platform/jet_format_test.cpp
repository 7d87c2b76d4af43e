/*
 * Tests the Jet format helpers: header decoding with the RC4-masked password area, Jet 4 text in
 * compressed and two-byte forms, property records, in-place row replacement on a data page, and
 * row encoding against a column layout. header_mask rebuilds the header keystream, so the tests
 * can mask or unmask bytes by hand.
 */
#include "platform/posix/jet_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tktsrv::jet {
namespace {

// RC4 applied to n zero bytes leaves the keystream itself, since XOR with zero changes nothing.
std::vector<std::uint8_t> header_mask(std::size_t n) {
    std::vector<std::uint8_t> mask(n, 0);
    std::uint8_t key[4];
    put32(key, 0x6b39dac7);
    rc4(key, 4, mask.data(), n);
    return mask;
}

TEST(JetFormat, HeaderMaskIsTheKnownKeystream) {
    // The first bytes of the mask Access applies to the header from 0x18 on.
    std::vector<std::uint8_t> known = {0xB5, 0x6F, 0x03, 0x62, 0x61, 0x08,
                                       0xC2, 0x55, 0xEB, 0xA9, 0x67, 0x72};
    EXPECT_EQ(header_mask(12), known);
}

// The Jet 4 password is UTF-16LE at 0x42, XORed with the keystream (which starts at 0x18) and with
// the four little-endian bytes of the creation date's whole part, repeated. decode_header undoes
// both and returns windows-1252, so U+00D1 comes back as byte 0xD1.
TEST(JetFormat, Jet4PasswordIsMaskedWithTheCreationDate) {
    std::vector<std::uint8_t> page(kJet4PageSize);
    double created = 44123.75;  // whole part 44123 = 0x0000AC5B
    encode_jet4_header(page.data(), u"Ab\u00D1", created);
    auto mask = header_mask(128);
    const std::uint8_t date[4] = {0x5B, 0xAC, 0x00, 0x00};
    const std::uint8_t plain[8] = {'A', 0, 'b', 0, 0xD1, 0, 0, 0};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(page[0x42 + i] ^ mask[0x42 - 0x18 + i] ^ date[i % 4], plain[i]) << i;
    }
    auto h = decode_header(page.data(), page.size());
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->version, kVersionJet4);
    EXPECT_EQ(h->password, "Ab\xD1");
    EXPECT_EQ(h->created, created);
    EXPECT_EQ(h->code_page, 1252);
    EXPECT_EQ(h->db_key, 0u);

    page[0x14] = 7;  // an unknown version is not a Jet file
    EXPECT_FALSE(decode_header(page.data(), page.size()).has_value());
}

// The Jet 3 header is built by hand, with the password as plain single bytes and the 126 bytes
// from 0x18 masked by the keystream alone, with no date mixed in.
TEST(JetFormat, Jet3PasswordHasNoDateMask) {
    std::vector<std::uint8_t> page(kJet3PageSize, 0);
    page[1] = 1;
    std::memcpy(page.data() + 4, "Standard Jet DB", 16);
    std::memcpy(page.data() + 0x42, "clave", 5);
    auto mask = header_mask(126);
    for (std::size_t i = 0; i < 126; ++i) page[0x18 + i] ^= mask[i];
    auto h = decode_header(page.data(), page.size());
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->version, kVersionJet3);
    EXPECT_EQ(h->page_size, kJet3PageSize);
    EXPECT_EQ(h->password, "clave");
}

// In "a 00 AC 20 00 b", the first 00 switches to two-byte characters, so AC 20 reads as U+20AC,
// and the next 00 switches back for b.
TEST(JetFormat, TextDecodesBothStorageForms) {
    // Compressed: one byte per character, a 00 byte switching to two-byte
    // characters and back.
    const std::uint8_t compressed[] = {0xFF, 0xFE, 'a', 0x00, 0xAC, 0x20, 0x00, 'b'};
    EXPECT_EQ(decode_jet4_text(compressed, sizeof compressed), u"a\u20ACb");
    const std::uint8_t plain[] = {'x', 0, 0xAC, 0x20, 0x3A, 0x04};
    EXPECT_EQ(decode_jet4_text(plain, sizeof plain), u"x\u20AC\u043A");
    // U+043A has no windows-1252 byte, so it becomes "?".
    EXPECT_EQ(utf16_to_cp1252(u"x\u20AC\u043A\u00F1"), "x\x80?\xF1");
    EXPECT_EQ(cp1252_to_utf16("\x80\x93\xF1"), u"\u20AC\u201C\u00F1");
    // Compressing "abcd" takes 6 bytes against 8, so the marked form is kept. For "ab" both forms
    // take four bytes, and the plain one is returned.
    EXPECT_EQ(encode_jet4_text(u"abcd", true), std::string("\xFF\xFE"
                                                           "abcd"));
    EXPECT_EQ(encode_jet4_text(u"ab", true), std::string("a\0b\0", 4));  // shorter uncompressed
    EXPECT_FALSE(utf8_to_utf16("\xC3").has_value());
    EXPECT_EQ(utf8_to_cp1252("\xE2\x82\xAC\xC3"), "\x80?");
}

// The short way for compressed text gives what the long way through UTF-16 gives.
TEST(JetFormat, StoredTextComesOutTheSameEitherWay) {
    // The direct decoder must match decoding to UTF-16 and then converting, even for empty, cut
    // short, odd-length or bare-marker input.
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},
        {0xFF, 0xFE},
        {0xFF, 0xFE, 'C', 'A', 'J', 'A', '1'},
        {0xFF, 0xFE, 'a', 0xE9, 0xF1, 0xA0, 0xFF},       // Latin-1 letters: same codes
        {0xFF, 0xFE, 'a', 0x80, 'b'},                    // U+0080: not the euro sign's byte
        {0xFF, 0xFE, 'a', 0x81, 0x9D, 0x9F},             // undefined and other C1 codes
        {0xFF, 0xFE, 'a', 0x00, 0xAC, 0x20, 0x00, 'b'},  // a switch to two-byte characters
        {0xFF, 0xFE, 'a', 0x00, 0xAC},                   // a two-byte run cut short
        {'x', 0, 0xAC, 0x20, 0x3A, 0x04},                // uncompressed
        {'x', 0, 'y'},                                   // uncompressed, odd length
        {0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        EXPECT_EQ(decode_jet4_text_cp1252(c.data(), c.size()),
                  utf16_to_cp1252(decode_jet4_text(c.data(), c.size())));
    }
    // Latin-1 letters in compressed text keep their byte values in windows-1252.
    const std::uint8_t latin[] = {0xFF, 0xFE, 'S', 0xED, ' ', 0xF1};
    EXPECT_EQ(decode_jet4_text_cp1252(latin, sizeof latin), "S\xED \xF1");
}

// Parsing and re-serializing gives back the same bytes, starting with "MR2\0". Every shorter
// prefix either fails to parse or holds fewer than both blocks, and a name-list length past the
// end is refused.
TEST(JetFormat, PropertyRecordsRoundTripAndRejectDamage) {
    PropertyBlob blob;
    blob.blocks.push_back(
        {0, u"", {{0, kText, u"Description", encode_jet4_text(u"Tabla", false)}}});
    blob.blocks.push_back({1,
                           u"Col",
                           {{0, kInt, u"ColumnWidth", std::string("\x00\x00", 2)},
                            {0, kText, u"Description", std::string("d\0", 2)}}});
    std::string bytes = serialize_properties(blob);
    ASSERT_EQ(bytes.substr(0, 4), std::string("MR2\0", 4));
    auto back = parse_properties(bytes);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->blocks.size(), 2u);
    EXPECT_EQ(back->blocks[1].name, u"Col");
    EXPECT_EQ(back->blocks[1].properties[0].name, u"ColumnWidth");
    EXPECT_EQ(back->blocks[1].properties[1].value, std::string("d\0", 2));
    EXPECT_EQ(serialize_properties(*back), bytes);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        auto part = parse_properties(bytes.substr(0, cut));
        // A prefix ending between chunks is a valid smaller record; others are refused.
        if (part) {
            EXPECT_LT(part->blocks.size(), 2u) << cut;
        }
    }
    std::string bad = bytes;
    bad[4] = static_cast<char>(0xFF);  // the name list's length runs past the end
    EXPECT_FALSE(parse_properties(bad).has_value());
}

// Replacing row 1 with a longer and then a shorter value keeps rows 0 and 2 intact and in order.
// The free space at offset 2 ends as the page size less 14, less 6, less 21, where 21 is 9 + 1 +
// 11, the bytes of the three rows. A row too big for the page is refused, and the page stays byte
// for byte as before.
TEST(JetFormat, ReplacingARowMovesTheOthers) {
    DataPageBuilder b(5, false);
    b.add("first-row");
    b.add("second");
    b.add("third-row-x");
    auto page = b.page();
    // page_rows gives each row's byte range; a page it cannot read yields no rows here.
    auto rows_of = [](const std::vector<std::uint8_t>& p) {
        std::vector<std::string> out;
        auto rows = page_rows(p.data(), p.size(), 12);
        if (!rows)
            return out;
        for (const auto& r : *rows) {
            out.emplace_back(p.begin() + static_cast<long>(r.start),
                             p.begin() + static_cast<long>(r.end));
        }
        return out;
    };
    ASSERT_TRUE(replace_row(page, 1, "a much longer second row"));
    EXPECT_EQ(rows_of(page),
              (std::vector<std::string>{"first-row", "a much longer second row", "third-row-x"}));
    ASSERT_TRUE(replace_row(page, 1, "s"));
    EXPECT_EQ(rows_of(page), (std::vector<std::string>{"first-row", "s", "third-row-x"}));
    EXPECT_EQ(get16(page.data() + 2), kJet4PageSize - 14 - 6 - 21);  // free space follows
    auto before = page;
    EXPECT_FALSE(replace_row(page, 0, std::string(kJet4PageSize, 'z')));
    EXPECT_EQ(page, before);
}

// The cells encode to a 40-byte row and decode back with the same bit and data for each, including
// an empty text and a cell whose bit is false.
TEST(JetFormat, RowsRoundTripThroughTheirLayout) {
    std::vector<ColumnLayout> cols = {{kLong, true, 0, 0, 0, 4},
                                      {kText, false, 1, 0, 0, 0},
                                      {kBool, true, 2, 0, 4, 0},
                                      {kText, false, 3, 1, 0, 0}};
    std::vector<Cell> cells = {
        {true, std::string("\x01\x02\x03\x04", 4)}, {true, "abc"}, {true, ""}, {false, ""}};
    auto row = encode_row4(cols, cells, 40);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->size(), 40u);
    auto back = decode_row4(cols, *row);
    ASSERT_TRUE(back.has_value());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ((*back)[i].bit, cells[i].bit) << i;
        EXPECT_EQ((*back)[i].data, cells[i].data) << i;
    }
    std::string damaged = *row;
    damaged[damaged.size() - 3] = 9;  // variable column count no longer matches
    EXPECT_FALSE(decode_row4(cols, damaged).has_value());
}

}  // namespace
}  // namespace tktsrv::jet
