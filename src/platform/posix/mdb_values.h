// POSIX: values of the libmdb engine: Jet column types as the port's types, a
// cracked field or a stored property as a Value, and a Value as property bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/database.h"
#include "platform/posix/jet_format.h"
#include "platform/posix/mdb_store.h"

namespace tktsrv::mdb {

DataType data_type(std::uint8_t col_type);
// An Access date from its serial day number; none outside year 100 to 9999.
std::optional<DateTime> serial_to_datetime(double days);
// A property value from its stored bytes.
Value property_value(const jet::Property& p, bool jet4);
// The stored bytes of a property value of `type`; raises Type mismatch or Overflow.
std::string property_bytes(DataType type, const Value& v);
bool u16_names_equal(const std::u16string& a, std::string_view b_cp1252);
// One field libmdb cracked from the row [row_start, row_end) of `page`; a
// long value is followed through the store's pages. Damage raises 3049.
Value decode_field(const Store& store, const Column& col, const ::MdbField& f,
                   const std::uint8_t* page, std::size_t row_start, std::size_t row_end,
                   const std::string& table);

}  // namespace tktsrv::mdb
