// The journal: every call of a simulated printer as one JSON object a line
// (operation, arguments, then the result or the error), texts in UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/printer_control.h"
#include "platform/error.h"

namespace tktsrv::sim {

using Json = nlohmann::ordered_json;

// A Windows-1252 argument; bytes it has no character for are replaced.
Json text_json(const std::string& s);
Json attrs_json(const TextAttributes& a);

// The record of a call before it ran.
Json call_record(int printer, const char* op, Json args);

// What a call returns, as the journal writes it.
inline Json result_json(std::int32_t v) {
    return v;
}
inline Json result_json(double v) {
    return v;
}
Json result_json(const CloseDocumentResult& r);
Json result_json(const PrinterDateTime& t);
Json result_json(const ClosureRecord& r);
template <std::size_t N>
Json result_json(const std::array<bool, N>& flags) {
    Json out = Json::array();
    for (bool f : flags) out.push_back(f);
    return out;
}
Json error_json(const Error& e);

}  // namespace tktsrv::sim
