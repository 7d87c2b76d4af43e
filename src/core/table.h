// The in-memory grid every configuration table and the labels table live in:
// text cells addressed by (row, column) from 0, no header row.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tktsrv {

class Table {
public:
    Table() = default;
    Table(std::size_t rows, std::size_t cols) { resize(rows, cols); }

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }

    // Empties every cell and keeps the shape.
    void clear();
    void set_rows(std::size_t rows) { resize(rows, cols_); }
    void set_cols(std::size_t cols) { resize(rows_, cols); }
    void add_row() { set_rows(rows_ + 1); }

    // Outside the grid raises error 381 "Subscript out of range", as the grid did.
    const std::string& cell(std::size_t row, std::size_t col) const;
    void set_cell(std::size_t row, std::size_t col, std::string value);

private:
    void resize(std::size_t rows, std::size_t cols);
    void check(std::size_t row, std::size_t col) const;

    std::size_t rows_ = 0, cols_ = 0;
    std::vector<std::string> cells_;
};

// An ordered list of text items (the list boxes LBCONFIG and LBMESES).
using TextList = std::vector<std::string>;

}  // namespace tktsrv
