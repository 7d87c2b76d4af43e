#include "core/table.h"

#include "platform/error.h"

namespace tktsrv {

void Table::clear() {
    for (auto& c : cells_) c.clear();
}

void Table::resize(std::size_t rows, std::size_t cols) {
    if (rows == rows_ && cols == cols_) return;
    if (cols == cols_) {
        // Rows are stored one after the other: adding or dropping rows keeps
        // the others where they are (and appending a row costs one row).
        cells_.resize(rows * cols);
        rows_ = rows;
        return;
    }
    std::vector<std::string> next(rows * cols);
    for (std::size_t r = 0; r < rows && r < rows_; ++r) {
        for (std::size_t c = 0; c < cols && c < cols_; ++c) {
            next[r * cols + c] = std::move(cells_[r * cols_ + c]);
        }
    }
    cells_ = std::move(next);
    rows_ = rows;
    cols_ = cols;
}

void Table::check(std::size_t row, std::size_t col) const {
    if (row >= rows_ || col >= cols_) {
        throw Error(381, "Subscript out of range", "Table(" + std::to_string(row) + ", " +
                                                       std::to_string(col) + ")");
    }
}

const std::string& Table::cell(std::size_t row, std::size_t col) const {
    check(row, col);
    return cells_[row * cols_ + col];
}

void Table::set_cell(std::size_t row, std::size_t col, std::string value) {
    check(row, col);
    cells_[row * cols_ + col] = std::move(value);
}

}  // namespace tktsrv
