// Lines of bytes already in memory, ended as the runtime's Line Input ended them.
#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace tktsrv {
namespace {

class BytesLineReader : public LineReader {
public:
    BytesLineReader(std::string bytes, std::size_t max_line)
        : bytes_(std::move(bytes)), max_line_(max_line) {}

    bool next(std::string& line) override {
        line.clear();
        // A CR that ended the previous line may be followed by its LF.
        if (skip_lf_ && pos_ < bytes_.size() && bytes_[pos_] == '\n')
            ++pos_;
        skip_lf_ = false;
        if (pos_ >= bytes_.size()) {
            ended_ = false;
            return false;
        }
        std::size_t cr = bytes_.find('\r', pos_);
        std::size_t end = cr == std::string::npos ? bytes_.size() : cr;
        line.assign(bytes_, pos_, std::min(end - pos_, max_line_));
        ended_ = cr != std::string::npos;
        pos_ = ended_ ? end + 1 : end;
        skip_lf_ = ended_;
        return true;
    }

    bool line_ended() const override { return ended_; }

private:
    std::string bytes_;
    std::size_t max_line_;
    std::size_t pos_ = 0;
    bool skip_lf_ = false;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<LineReader> make_bytes_line_reader(std::string bytes, std::size_t max_line) {
    return std::make_unique<BytesLineReader>(std::move(bytes), max_line);
}

}  // namespace tktsrv
