// A database value as text, the way the old runtime turned it into text by
// appending it to the empty text: Null is "", numbers their usual decimal
// text, dates and yes/no in the platform's usual forms.
#pragma once

#include <string>

#include "platform/database.h"
#include "platform/regional.h"

namespace tktsrv {

std::string value_text(const Value& value, const Regional& regional);
std::string value_text(Value&& value, const Regional& regional);

}  // namespace tktsrv
