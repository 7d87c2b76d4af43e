// POSIX: Jet file format helpers for the libmdb adapter and the .mdb writer.
#include "platform/posix/jet_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tktsrv::jet {

// get_double and put_double copy the bytes as they lie in memory, which matches the file's byte
// order only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "Jet files are little-endian");

double get_double(const std::uint8_t* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

void put_double(std::uint8_t* p, double v) {
    std::memcpy(p, &v, sizeof v);
}

// ---- RC4 ---------------------------------------------------------------------

void rc4(const std::uint8_t* key, std::size_t key_size, std::uint8_t* data, std::size_t n) {
    // Standard RC4: the key schedule permutes 0..255, repeating the key cyclically, then the
    // keystream is XORed into data in place, so the same call both masks and unmasks.
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + s[i] + key[static_cast<std::size_t>(i) % key_size]);
        std::swap(s[i], s[j]);
    }
    std::uint8_t a = 0, b = 0;
    for (std::size_t k = 0; k < n; ++k) {
        a = static_cast<std::uint8_t>(a + 1);
        b = static_cast<std::uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        data[k] ^= s[static_cast<std::uint8_t>(s[a] + s[b])];
    }
}

// ---- header --------------------------------------------------------------------

namespace {

// The masked region of the header page starts here; the field offsets below are page offsets that
// fall inside that region.
constexpr std::size_t kMaskedStart = 0x18;
constexpr std::size_t kPasswordOffset = 0x42;
constexpr std::size_t kCodePageOffset = 0x3c;
constexpr std::size_t kDbKeyOffset = 0x3e;
constexpr std::size_t kSortOrderOffset4 = 0x6e;
constexpr std::size_t kCreatedOffset4 = 0x72;
constexpr std::uint32_t kHeaderKey = 0x6b39dac7;
constexpr char kMagic[] = "Standard Jet DB";

// Jet 3 masks 126 bytes after kMaskedStart and Jet 4 masks 128; decode_header's buffer is sized
// for the larger.
std::size_t masked_length(std::uint32_t version) {
    return version == kVersionJet3 ? 126 : 128;
}

// RC4 with a fixed four-byte key built by put32 from kHeaderKey. Because RC4 is its own inverse,
// encode_jet4_header also uses this to mask.
void unmask_header(std::uint8_t* region, std::size_t n) {
    std::uint8_t key[4];
    put32(key, kHeaderKey);
    rc4(key, 4, region, n);
}

// Jet 4 mixes the creation date into the password mask: the date's whole part
// as a 32-bit integer (saturated, as the format's own readers convert it).
void date_mask(double created, std::uint8_t out[4]) {
    // Truncates toward zero. NaN gives 0 and values outside the int32 range clamp, so 36526.75
    // gives 36526 and 3e9 gives 2147483647.
    std::int32_t whole = 0;
    if (std::isnan(created)) {
        whole = 0;
    } else if (created >= 2147483647.0) {
        whole = std::numeric_limits<std::int32_t>::max();
    } else if (created <= -2147483648.0) {
        whole = std::numeric_limits<std::int32_t>::min();
    } else {
        whole = static_cast<std::int32_t>(created);
    }
    put32(out, static_cast<std::uint32_t>(whole));
}

}  // namespace

std::optional<Header> decode_header(const std::uint8_t* page, std::size_t size) {
    // The page must hold the first 0x18 bytes plus 128 masked bytes, the most either version
    // masks.
    if (size < kMaskedStart + 128)
        return std::nullopt;
    // Bytes 0..3 must read 00 01 00 00, followed at offset 4 by the magic text including its
    // terminating zero.
    if (page[0] != 0 || page[1] != 1 || page[2] != 0 || page[3] != 0)
        return std::nullopt;
    if (std::memcmp(page + 4, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    Header h;
    h.version = get32(page + 0x14);
    if (h.version != kVersionJet3 && h.version != kVersionJet4)
        return std::nullopt;
    h.page_size = h.version == kVersionJet3 ? kJet3PageSize : kJet4PageSize;
    // A copy is unmasked, so the caller's page stays as read.
    std::uint8_t buf[kMaskedStart + 128];
    std::memcpy(buf, page, sizeof buf);
    unmask_header(buf + kMaskedStart, masked_length(h.version));
    h.code_page = get16(buf + kCodePageOffset);
    h.db_key = get32(buf + kDbKeyOffset);
    if (h.version == kVersionJet3) {
        // Jet 3 keeps up to 20 single-byte password characters, ending at the first zero or after
        // all 20.
        std::string pwd(reinterpret_cast<const char*>(buf + kPasswordOffset), 20);
        h.password = pwd.substr(0, pwd.find('\0'));
    } else {
        h.created = get_double(buf + kCreatedOffset4);
        std::uint8_t mask[4];
        date_mask(h.created, mask);
        std::u16string pwd;
        // Jet 4 stores 20 UTF-16LE units. Each byte is XORed with the date-mask byte at its
        // position mod 4, so field bytes 0..3 use mask bytes 0..3, and so on. A zero unit ends the
        // password.
        for (std::size_t i = 0; i < 40; i += 2) {
            std::uint8_t lo = buf[kPasswordOffset + i] ^ mask[i % 4];
            std::uint8_t hi = buf[kPasswordOffset + i + 1] ^ mask[(i + 1) % 4];
            char16_t c = static_cast<char16_t>(lo | (hi << 8));
            if (c == 0)
                break;
            pwd.push_back(c);
        }
        h.password = utf16_to_cp1252(pwd);
    }
    return h;
}

void encode_jet4_header(std::uint8_t* page, std::u16string_view password, double created) {
    // Fields are written in clear first and the masked region is RC4-encrypted last, the reverse
    // of decode_header's order.
    std::memset(page, 0, kJet4PageSize);
    page[1] = 1;
    std::memcpy(page + 4, kMagic, sizeof kMagic);
    put32(page + 0x14, kVersionJet4);
    put16(page + kCodePageOffset, 1252);
    put32(page + kDbKeyOffset, 0);
    std::uint8_t mask[4];
    date_mask(created, mask);
    for (std::size_t i = 0; i < 20; ++i) {
        // Passwords longer than 20 units are cut to 20; shorter ones are padded with zero units,
        // which then store just the date-mask bytes.
        char16_t c = i < password.size() ? password[i] : 0;
        page[kPasswordOffset + 2 * i] = static_cast<std::uint8_t>(c) ^ mask[(2 * i) % 4];
        page[kPasswordOffset + 2 * i + 1] =
            static_cast<std::uint8_t>(c >> 8) ^ mask[(2 * i + 1) % 4];
    }
    put16(page + kSortOrderOffset4, 0x0409);
    put_double(page + kCreatedOffset4, created);
    unmask_header(page + kMaskedStart, masked_length(kVersionJet4));
}

std::u16string decode_jet4_text(const std::uint8_t* p, std::size_t n) {
    std::u16string out;
    // An FF FE prefix marks compressed text: bytes start as one-byte characters, and each zero
    // byte toggles to and from two-byte little-endian units. So FF FE 41 00 3A 26 gives 'A', then
    // U+263A.
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bool compressed = true;
        std::size_t i = 2;
        while (i < n) {
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                out.push_back(p[i]);
                ++i;
            } else if (i + 1 < n) {
                out.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
                i += 2;
            } else {
                // A lone trailing byte in two-byte mode is dropped.
                break;
            }
        }
        return out;
    }
    // Without the prefix the text is plain UTF-16LE, and an odd final byte is ignored.
    out.reserve(n / 2);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        out.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    }
    return out;
}

std::string decode_jet4_text_cp1252(const std::uint8_t* p, std::size_t n) {
    // Compressed with no switch to two-byte characters: each byte is its
    // character, and one that Windows-1252 puts at the same code (not the
    // 80-9F block, where it keeps other characters) is its own byte there.
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        // Any zero byte (a mode switch) or any byte in 80-9F sends the text through the full
        // UTF-16 decode instead.
        bool plain = true;
        for (std::size_t i = 2; i < n && plain; ++i)
            plain = p[i] != 0 && (p[i] < 0x80 || p[i] >= 0xA0);
        if (plain)
            return std::string(reinterpret_cast<const char*>(p + 2), n - 2);
    }
    return utf16_to_cp1252(decode_jet4_text(p, n));
}

std::string encode_jet4_text(std::u16string_view s, bool allow_compression) {
    // Only text of more than two characters, all in U+0001..U+00FF, is compressed, since a zero
    // would read as a mode switch. So "AB" stays 4 bytes of UTF-16, while "ABC" becomes FF FE 41
    // 42 43.
    bool compressible =
        allow_compression && s.size() > 2 &&
        std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= 1 && c <= 0xFF; });
    std::string out;
    if (compressible) {
        out.reserve(s.size() + 2);
        out.push_back(static_cast<char>(0xFF));
        out.push_back(static_cast<char>(0xFE));
        for (char16_t c : s) out.push_back(static_cast<char>(c));
        return out;
    }
    out.reserve(2 * s.size());
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// ---- rows --------------------------------------------------------------------------

std::optional<std::string> encode_row4(const std::vector<ColumnLayout>& columns,
                                       const std::vector<Cell>& cells, std::size_t min_size) {
    // Every column needs a cell, and the count must fit the row's 16-bit column-count field.
    if (columns.size() != cells.size() || columns.empty() || columns.size() > 0xFFFF) {
        return std::nullopt;
    }
    // The fixed area ends at the farthest fixed column, and the variable count is one past the
    // highest var_index. Gaps are left as zero bytes or empty values.
    std::size_t fixed_area = 0;
    std::size_t var_count = 0;
    for (const auto& c : columns) {
        if (c.fixed) {
            fixed_area = std::max<std::size_t>(fixed_area, c.fixed_offset + c.fixed_size);
        } else {
            var_count = std::max<std::size_t>(var_count, c.var_index + 1u);
        }
        // col_num selects the mask bit, so it must be below the column count.
        if (c.col_num >= columns.size())
            return std::nullopt;
    }
    // From the front the row holds the column count, the fixed area and the variable data. From
    // the back it holds the mask, the variable count and the offset table.
    std::string row(2 + fixed_area, '\0');
    put16(reinterpret_cast<std::uint8_t*>(row.data()), static_cast<std::uint16_t>(columns.size()));
    std::vector<const Cell*> var_cells(var_count, nullptr);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& c = columns[i];
        if (c.fixed) {
            // An empty fixed cell leaves its bytes zero; a non-empty one must match the column's
            // size exactly.
            if (!cells[i].data.empty()) {
                if (cells[i].data.size() != c.fixed_size)
                    return std::nullopt;
                std::memcpy(row.data() + 2 + c.fixed_offset, cells[i].data.data(), c.fixed_size);
            }
        } else {
            var_cells[c.var_index] = &cells[i];
        }
    }
    // offsets gets var_count+1 entries, each value's start and then the end of the last, so value
    // v spans offsets[v] to offsets[v+1]; a missing cell gives an empty span.
    std::vector<std::size_t> offsets;
    for (std::size_t v = 0; v < var_count; ++v) {
        offsets.push_back(row.size());
        if (var_cells[v])
            row += var_cells[v]->data;
    }
    offsets.push_back(row.size());  // end of the variable data
    // The mask has one bit per column, so 9 columns need 2 bytes.
    std::size_t mask_size = (columns.size() + 7) / 8;
    // The tail is the mask, the 2-byte count and the var_count+1 offsets; 3 columns with one
    // variable give 1+2+4 = 7. Padding goes before the tail, so the offsets still point at the
    // data.
    std::size_t tail = mask_size + (var_count > 0 ? 2 + 2 * (var_count + 1) : 0);
    if (row.size() + tail < min_size)
        row.append(min_size - row.size() - tail, '\0');
    if (var_count > 0) {
        // The table is written end offset first, so the entry for value v sits 2*(v+1) bytes
        // before the count, which is where decode_row4 reads it.
        for (std::size_t v = var_count + 1; v-- > 0;) {
            // Offsets are 16-bit, so a row whose data runs past 0xFFFF bytes is refused.
            if (offsets[v] > 0xFFFF)
                return std::nullopt;
            row.push_back(static_cast<char>(offsets[v] & 0xFF));
            row.push_back(static_cast<char>(offsets[v] >> 8));
        }
        row.push_back(static_cast<char>(var_count & 0xFF));
        row.push_back(static_cast<char>(var_count >> 8));
    }
    std::string mask(mask_size, '\0');
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // Bits are placed by col_num, not by the column's position in the vector.
        if (cells[i].bit) {
            mask[columns[i].col_num / 8] =
                static_cast<char>(mask[columns[i].col_num / 8] | (1 << (columns[i].col_num % 8)));
        }
    }
    row += mask;
    return row;
}

std::optional<std::vector<Cell>> decode_row4(const std::vector<ColumnLayout>& columns,
                                             std::string_view row) {
    auto* p = reinterpret_cast<const std::uint8_t*>(row.data());
    if (row.size() < 2)
        return std::nullopt;
    // The row's stored column count must equal the layout's.
    std::size_t num_cols = get16(p);
    if (num_cols != columns.size() || num_cols == 0)
        return std::nullopt;
    std::size_t mask_size = (num_cols + 7) / 8;
    std::size_t var_count = 0;
    std::size_t fixed_area = 0;
    for (const auto& c : columns) {
        if (c.fixed) {
            fixed_area = std::max<std::size_t>(fixed_area, c.fixed_offset + c.fixed_size);
        } else {
            var_count = std::max<std::size_t>(var_count, c.var_index + 1u);
        }
        if (c.col_num >= num_cols)
            return std::nullopt;
    }
    if (row.size() < 2 + fixed_area + mask_size)
        return std::nullopt;
    // The mask is the row's last mask_size bytes.
    const std::uint8_t* mask = p + row.size() - mask_size;
    std::vector<std::size_t> offsets;
    if (var_count > 0) {
        std::size_t table = 2 + 2 * (var_count + 1);
        if (row.size() < 2 + fixed_area + mask_size + table)
            return std::nullopt;
        // The variable count sits just before the mask and must match the layout.
        std::size_t count_at = row.size() - mask_size - 2;
        if (get16(p + count_at) != var_count)
            return std::nullopt;
        std::size_t table_start = row.size() - mask_size - table;
        for (std::size_t v = 0; v <= var_count; ++v) {
            std::size_t off = get16(p + count_at - 2 - 2 * v);
            // Each offset must lie between the end of the fixed area and the start of the offset
            // table, and must not decrease, so every substring below stays inside the row.
            if (off < 2 + fixed_area || off > table_start)
                return std::nullopt;
            if (!offsets.empty() && off < offsets.back())
                return std::nullopt;
            offsets.push_back(off);
        }
    }
    std::vector<Cell> cells(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& c = columns[i];
        // Each cell's bit is read from its col_num position in the mask.
        cells[i].bit = (mask[c.col_num / 8] >> (c.col_num % 8)) & 1;
        if (c.fixed) {
            cells[i].data.assign(row.substr(2 + c.fixed_offset, c.fixed_size));
        } else {
            cells[i].data.assign(
                row.substr(offsets[c.var_index], offsets[c.var_index + 1] - offsets[c.var_index]));
        }
    }
    return cells;
}

// ---- data pages ----------------------------------------------------------------------

std::optional<std::vector<RowSpan>> page_rows(const std::uint8_t* page, std::size_t page_size,
                                              std::size_t row_count_offset) {
    // A row count is followed by one 16-bit offset per row. Rows are packed downward from the page
    // end, so row i ends where row i-1 starts and row 0 ends at page_size.
    std::size_t n = get16(page + row_count_offset);
    std::size_t header_end = row_count_offset + 2 + 2 * n;
    if (header_end > page_size)
        return std::nullopt;
    std::vector<RowSpan> rows;
    std::size_t end = page_size;
    for (std::size_t i = 0; i < n; ++i) {
        RowSpan r;
        r.raw_offset = get16(page + row_count_offset + 2 + 2 * i);
        // The offset's high bits are flags: raw_offset keeps them so replace_row can preserve
        // them, and start drops them.
        r.start = r.raw_offset & kRowOffsetMask;
        r.end = end;
        // A row that starts inside the header, or after its own end, rejects the whole page.
        if (r.start < header_end || r.start > r.end)
            return std::nullopt;
        rows.push_back(r);
        end = r.start;
    }
    return rows;
}

// Bytes 4-7 hold the owner, or the four bytes "LVAL" when lval is set.
DataPageBuilder::DataPageBuilder(std::uint32_t owner, bool lval) : page_(kJet4PageSize, 0) {
    page_[0] = kPageData;
    page_[1] = 1;
    if (lval) {
        std::memcpy(page_.data() + 4, "LVAL", 4);
    } else {
        put32(page_.data() + 4, owner);
    }
    // Offset 2 holds the free space, rewritten after every add.
    put16(page_.data() + 2, static_cast<std::uint16_t>(free_space()));
}

std::size_t DataPageBuilder::free_space() const {
    // Free space is the gap between the end of the offset table and the lowest row placed so far.
    return low_ - (kDataPageHeader4 + 2 * rows_);
}

std::size_t DataPageBuilder::add(std::string_view row) {
    // Rows are stacked downward from low_. add itself does not check room, so free_space must
    // cover the row plus its 2-byte table entry.
    low_ -= row.size();
    std::memcpy(page_.data() + low_, row.data(), row.size());
    put16(page_.data() + kDataPageHeader4 + 2 * rows_, static_cast<std::uint16_t>(low_));
    ++rows_;
    // Offset 12 holds the row count, the offset replace_row passes to page_rows.
    put16(page_.data() + 12, static_cast<std::uint16_t>(rows_));
    put16(page_.data() + 2, static_cast<std::uint16_t>(free_space()));
    // The new row's index on the page.
    return rows_ - 1;
}

// Every row is re-read, the replaced one is swapped in, and all are repacked from the page end, so
// a longer or shorter row shifts the rows after it.
bool replace_row(std::vector<std::uint8_t>& page, std::size_t index, std::string_view row) {
    auto rows = page_rows(page.data(), page.size(), 12);
    if (!rows || index >= rows->size())
        return false;
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& r = (*rows)[i];
        contents.emplace_back(i == index ? std::string(row)
                                         : std::string(page.begin() + static_cast<long>(r.start),
                                                       page.begin() + static_cast<long>(r.end)));
    }
    std::size_t header_end = kDataPageHeader4 + 2 * rows->size();
    std::size_t total = 0;
    for (const auto& c : contents) total += c.size();
    // When the new contents do not fit beside the offset table, this returns false and leaves page
    // untouched.
    if (header_end + total > page.size())
        return false;
    // The header and offset table are copied and the rest is zeroed before repacking.
    std::vector<std::uint8_t> out(page.begin(), page.begin() + static_cast<long>(header_end));
    out.resize(page.size(), 0);
    std::size_t pos = page.size();
    for (std::size_t i = 0; i < contents.size(); ++i) {
        pos -= contents[i].size();
        std::memcpy(out.data() + pos, contents[i].data(), contents[i].size());
        // Each row keeps its flag bits; only the position part of its offset changes.
        auto flags = static_cast<std::uint16_t>((*rows)[i].raw_offset & ~kRowOffsetMask);
        put16(out.data() + kDataPageHeader4 + 2 * i, static_cast<std::uint16_t>(flags | pos));
    }
    // Free space is recomputed as the gap left between the table and the lowest row.
    put16(out.data() + 2, static_cast<std::uint16_t>(pos - header_end));
    // page is replaced only once the new image is complete.
    page.swap(out);
    return true;
}

// ---- property blobs -----------------------------------------------------------------

namespace {

// Jet 3 names are Windows-1252 bytes; Jet 4 names are decoded as Jet 4 text.
std::u16string decode_name(const std::uint8_t* p, std::size_t n, bool jet4) {
    if (!jet4)
        return cp1252_to_utf16(std::string_view(reinterpret_cast<const char*>(p), n));
    return decode_jet4_text(p, n);
}

void append16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void append32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void append_utf16(std::string& out, std::u16string_view s) {
    for (char16_t c : s) append16(out, c);
}

}  // namespace

// After the 4-byte marker come chunks, each with a 32-bit length that includes its 6-byte header,
// then a 16-bit type. Type 0x80 is the name list and types 0-2 are blocks; any other type or an
// overrunning length rejects the blob.
std::optional<PropertyBlob> parse_properties(std::string_view blob_text) {
    auto* b = reinterpret_cast<const std::uint8_t*>(blob_text.data());
    std::size_t n = blob_text.size();
    if (n < 4)
        return std::nullopt;
    PropertyBlob blob;
    // The marker alone decides whether names are read as Jet 4 text or as Windows-1252.
    if (std::memcmp(b, "MR2\0", 4) == 0) {
        blob.jet4 = true;
    } else if (std::memcmp(b, "KKD\0", 4) == 0) {
        blob.jet4 = false;
    } else {
        return std::nullopt;
    }
    bool have_names = false;
    std::size_t pos = 4;
    while (pos < n) {
        if (n - pos < 6)
            return std::nullopt;
        std::size_t len = get32(b + pos);
        std::uint16_t type = get16(b + pos + 4);
        if (len < 6 || len > n - pos)
            return std::nullopt;
        std::size_t p = pos + 6, end = pos + len;
        if (type == 0x80) {
            // One name list, ahead of every block that refers to it.
            if (have_names || !blob.blocks.empty())
                return std::nullopt;
            while (p < end) {
                if (end - p < 2)
                    return std::nullopt;
                std::size_t l = get16(b + p);
                p += 2;
                if (l > end - p)
                    return std::nullopt;
                blob.names.push_back(decode_name(b + p, l, blob.jet4));
                p += l;
            }
            // The name chunk's bytes are kept, so serialize_properties can write them back
            // unchanged.
            blob.raw_names.assign(blob_text.substr(pos, len));
            have_names = true;
        } else if (type <= 2) {
            if (!have_names || end - p < 6)
                return std::nullopt;
            PropertyBlock block;
            block.kind = type;
            // A block opens with its own header: a 32-bit length, a 16-bit name length, then the
            // name.
            std::size_t header_len = get32(b + p);
            std::size_t name_len = get16(b + p + 4);
            if (header_len < 6 || header_len > end - p || name_len > end - p - 6)
                return std::nullopt;
            block.name = decode_name(b + p + 6, name_len, blob.jet4);
            // Two header forms are accepted: a length covering only the header and name, or one
            // covering the rest of the chunk. Only the first keeps raw bytes for rewriting.
            bool access_form = header_len == 6 + name_len;
            bool old_form = !access_form && header_len == end - p;
            if (!access_form && !old_form)
                return std::nullopt;
            p += 6 + name_len;
            while (p < end) {
                if (end - p < 8)
                    return std::nullopt;
                // Each property holds a 16-bit total length, a ddl byte, a type byte, a name
                // index, a 16-bit value size and the value. A total longer than 8 plus the value
                // is allowed, and the extra is skipped.
                std::size_t plen = get16(b + p);
                std::size_t dsize = get16(b + p + 6);
                std::size_t idx = get16(b + p + 4);
                if (plen < 8 + dsize || plen > end - p || idx >= blob.names.size())
                    return std::nullopt;
                Property prop;
                prop.ddl = b[p + 2];
                prop.type = b[p + 3];
                prop.name = blob.names[idx];
                prop.value.assign(reinterpret_cast<const char*>(b + p + 8), dsize);
                block.properties.push_back(std::move(prop));
                p += plen;
            }
            if (access_form)
                block.raw.assign(blob_text.substr(pos, len));
            blob.blocks.push_back(std::move(block));
        } else {
            return std::nullopt;
        }
        pos = end;
    }
    return blob;
}

// The output always carries the Jet 4 marker. Jet 4 blocks with raw bytes are copied as read, and
// every other block is rebuilt with UTF-16 names.
std::string serialize_properties(const PropertyBlob& blob) {
    // A Jet 4 blob's list starts as read, so indexes in copied raw blocks stay valid; a Jet 3
    // blob's list is built from scratch.
    std::vector<std::u16string> names = blob.jet4 ? blob.names : std::vector<std::u16string>();
    // Returns a name's index and appends it when it is new, so with names {A, B}, C gets 2.
    auto index_of = [&](const std::u16string& name) {
        auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end())
            return static_cast<std::uint16_t>(it - names.begin());
        names.push_back(name);
        return static_cast<std::uint16_t>(names.size() - 1);
    };
    std::vector<std::string> blocks;
    // Bytes kept as read are Jet 4 bytes only (Jet 3 names are not UTF-16).
    const bool keep = blob.jet4;
    for (const auto& block : blob.blocks) {
        if (keep && !block.raw.empty()) {
            blocks.push_back(block.raw);
            continue;
        }
        std::string body;
        // The name header: its length counts the header alone.
        append32(body, static_cast<std::uint32_t>(6 + 2 * block.name.size()));
        append16(body, static_cast<std::uint16_t>(2 * block.name.size()));
        append_utf16(body, block.name);
        for (const auto& prop : block.properties) {
            append16(body, static_cast<std::uint16_t>(8 + prop.value.size()));
            body.push_back(static_cast<char>(prop.ddl));
            body.push_back(static_cast<char>(prop.type));
            append16(body, index_of(prop.name));
            append16(body, static_cast<std::uint16_t>(prop.value.size()));
            body += prop.value;
        }
        std::string chunk;
        append32(chunk, static_cast<std::uint32_t>(body.size() + 6));
        append16(chunk, block.kind);
        chunk += body;
        blocks.push_back(std::move(chunk));
    }
    std::string out("MR2\0", 4);
    // The original name chunk is reused only when no name was added; otherwise the list is rebuilt
    // with each name's 16-bit byte length.
    if (keep && !blob.raw_names.empty() && names.size() == blob.names.size()) {
        out += blob.raw_names;
    } else {
        std::string name_list;
        for (const auto& name : names) {
            append16(name_list, static_cast<std::uint16_t>(2 * name.size()));
            append_utf16(name_list, name);
        }
        append32(out, static_cast<std::uint32_t>(name_list.size() + 6));
        append16(out, 0x80);
        out += name_list;
    }
    for (const auto& chunk : blocks) out += chunk;
    return out;
}

// ---- dates ---------------------------------------------------------------------------

double seconds_to_serial(std::int64_t seconds) {
    // Splits into whole days and seconds of day, flooring for negative input: -3600 gives days -1
    // and sod 82800.
    std::int64_t days = seconds / 86400;
    std::int64_t sod = seconds % 86400;
    if (sod < 0) {
        sod += 86400;
        --days;
    }
    double frac = static_cast<double>(sod) / 86400.0;
    // Below zero the fraction is subtracted, so -3600 seconds becomes -1 - 0.9583 = -1.9583; the
    // day and the time of day are kept as separate magnitudes.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

}  // namespace tktsrv::jet
