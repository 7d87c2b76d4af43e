#include "platform/error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace tktsrv {
namespace {

// Traces and records write every caught exception in this form; a foreign
// exception (the standard library's) has no number and reads as 0.
TEST(ErrorText, NumberAndDescriptionOfAnyException) {
    const Error type_mismatch(err::kTypeMismatch, "Type mismatch", "Conversion");
    const Error automation(err::kAutomationError, "Unspecified error");
    const std::runtime_error foreign("disk gone");
    const std::system_error system(std::make_error_code(std::errc::permission_denied), "open");
    struct Case {
        const std::exception* e;
        bool is_error;
        std::int32_t number;
        std::string text;
    };
    const Case cases[] = {
        {&type_mismatch, true, 13, "13 : Type mismatch"},
        {&automation, true, -2147467259, "-2147467259 : Unspecified error"},
        {&foreign, false, 0, "0 : disk gone"},
        {&system, false, 0, std::string("0 : ") + system.what()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(as_error(*c.e) != nullptr, c.is_error);
        EXPECT_EQ(error_number(*c.e), c.number);
        EXPECT_EQ(describe_error(*c.e), c.text);
    }
}

}  // namespace
}  // namespace tktsrv
