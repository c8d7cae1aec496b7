// SPDX-License-Identifier: Apache-2.0
// Tables of comma-separated values as spreadsheets write them (RFC 4180): a header row naming the
// columns, then one row per record.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CsvRow {
    std::size_t line = 0;  // where the row starts in the file, from 1
    std::vector<std::string> fields;
};

struct CsvTable {
    std::vector<std::string> header;
    std::vector<CsvRow> rows;
};

// Limits that keep a mistaken file (a disk image, a log) from being read into memory row by row.
inline constexpr std::size_t kCsvLargestField = 64 * 1024;
inline constexpr std::size_t kCsvMostRows = 100000;

// Fields are separated by commas and may be quoted with '"', a doubled quote standing for one; a
// quoted field may hold commas and line breaks. Rows end with LF or CRLF. A UTF-8 byte-order mark
// at the start and lines with nothing on them are skipped. Every row must have as many fields as the
// header, and the header's names must be distinct and not empty. On a fault, returns nothing and
// sets `error` to a sentence that names the line.
std::optional<CsvTable> ParseCsv(std::string_view text, std::string& error);
