// The command-file interpreter: turns one opened command file into printer
// calls, tracing each step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/app.h"
#include "platform/files.h"

namespace tktsrv {

// The error handling in force while a file is read.
enum class ErrorHandling { None, A, B };

// Sees every line the interpreter reads (used by `explain`).
class InterpreterListener {
public:
    virtual ~InterpreterListener() = default;
    virtual void on_line(std::int64_t line_number, const std::string& text, std::int64_t counter,
                         bool keyword) = 0;
    virtual void on_error(const std::exception& error) = 0;
};

// Reads the file to the end of its document. Closes `file` itself when a
// closure asks for it; the caller closes it otherwise. Never lets an error out.
void RUN_COMMAND_FILE(App& app, std::unique_ptr<LineReader>& file,
                      InterpreterListener* listener = nullptr);

// What a position means, for `explain`: "ImprimirItem: descripción", "ignorada"...
std::string describe_position(std::int64_t counter);

// The base value of a keyword line, or -1; "CloseDoc" gives 0.
int keyword_base(std::string_view line);

}  // namespace tktsrv
