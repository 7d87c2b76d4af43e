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

// Told of each step that matters to a crash, before it is traced, so that it
// can be recorded on disk; may raise, which ends the file like a printer error.
class DocumentProgress {
public:
    virtual ~DocumentProgress() = default;
    // Before any call on a printer.
    virtual void before_call(std::int32_t printer) = 0;
    // AbrirDocumento returned this number.
    virtual void opened(std::int32_t number) = 0;
    // CerrarDocumento returned.
    virtual void closed(const CloseDocumentResult& result) = 0;
    // CerrarJornadaFiscal (90 or 88) is about to be called.
    virtual void closure_sent(std::int32_t report_type) = 0;
};

// How the reading of a file ended.
struct RunOutcome {
    bool failed = false;
    std::int32_t number = 0;  // error number and description when failed
    std::string description;
    std::string last_line;    // the last line read
    std::int64_t line_number = 0;
};

// Reads the file to the end of its document. Closes `file` itself when a
// closure asks for it; the caller closes it otherwise. Never lets an error out.
// With `progress`, a document found open on the printer when this file is
// about to open its own (or to close the day) is one no file owns any more:
// it is cancelled first, so that it cannot swallow this file.
RunOutcome RUN_COMMAND_FILE(App& app, std::unique_ptr<LineReader>& file,
                            InterpreterListener* listener = nullptr,
                            DocumentProgress* progress = nullptr);

// What a position means, for `explain`: "ImprimirItem: descripción", "ignorada"...
std::string describe_position(std::int64_t counter);

// The base value of a keyword line, or -1; "CloseDoc" gives 0.
int keyword_base(std::string_view line);

// True when the lines of `file`, counted as RUN_COMMAND_FILE counts them,
// reach a line that ends the document (a payment, a cancellation, a closure,
// a reversal, CloseDoc) and that line has its line end. Nothing after it is
// ever read, so such a file can be taken even while its writer could still
// add to it. Makes no printer call.
bool reaches_document_end(LineReader& file);

}  // namespace tktsrv
