// SPDX-License-Identifier: Apache-2.0
#include "cli/csv.h"

#include <algorithm>

namespace {

// Record reads one row at a time. It gets each field through Field, which hands a field that opens
// with a quote to Quoted. Every step moves m_pos forward and never back. m_line counts only the
// line breaks already consumed, so each error names the line where the fault was found.
class Reader {
public:
    // Only a view is kept, so the text must outlive the Reader.
    explicit Reader(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_pos >= m_text.size(); }
    // ParseCsv reads this before calling Record, so a row is tagged with the line it starts on
    // even when a quoted field spans several lines.
    std::size_t Line() const { return m_line; }

    // One record; false with `error` set on a fault. An empty line yields one empty field.
    bool Record(std::vector<std::string>& fields, std::string& error) {
        fields.clear();
        while (true) {
            std::string field;
            if (!Field(field, error)) {
                return false;
            }
            fields.push_back(std::move(field));
            // A comma at the very end of the text is handled here. For "a,", the loop continues
            // past the comma, Field then reads an empty field at the end, and the row is {"a",
            // ""}.
            if (AtEnd()) {
                return true;
            }
            const char c = m_text[m_pos++];
            if (c == ',') {
                continue;
            }
            // A CRLF counts as one line break. A lone '\r' also ends the row. For "a,b\r\nc", this
            // gives the row {"a","b"}, leaves m_pos on 'c' and sets m_line to 2.
            if (c == '\r' && m_pos < m_text.size() && m_text[m_pos] == '\n') {
                ++m_pos;
            }
            ++m_line;  // c is '\n' or '\r': Field stops at nothing else
            return true;
        }
    }

private:
    bool Field(std::string& field, std::string& error) {
        // Only a quote as the first character opens a quoted field.
        if (!AtEnd() && m_text[m_pos] == '"') {
            return Quoted(field, error);
        }
        const std::size_t end = m_text.find_first_of(",\r\n\"", m_pos);
        const std::size_t stop = end == std::string_view::npos ? m_text.size() : end;
        // A quote in the middle of an unquoted field is refused, not kept as a literal character.
        if (stop < m_text.size() && m_text[stop] == '"') {
            error = "line " + std::to_string(m_line) +
                    ": a quote inside a field that does not start with one; quote the whole field and "
                    "double the quote";
            return false;
        }
        // The length is checked before anything is copied, so an oversized field is never
        // allocated.
        if (stop - m_pos > kCsvLargestField) {
            return TooLong(error);
        }
        field.assign(m_text.substr(m_pos, stop - m_pos));
        // m_pos is left on the separator so that Record reads it next.
        m_pos = stop;
        return true;
    }

    // For "a""b",x: the first part is "a"; the quote that follows is doubled, so one '"' is
    // appended; the next part is "b", which ends at the closing quote followed by ','. The field
    // is a"b.
    bool Quoted(std::string& field, std::string& error) {
        const std::size_t startLine = m_line;
        ++m_pos;
        while (true) {
            const std::size_t quote = m_text.find('"', m_pos);
            if (quote == std::string_view::npos) {
                // The error names startLine, because m_line may already have moved past line
                // breaks inside the field.
                error = "line " + std::to_string(startLine) + ": a quoted field is not closed";
                return false;
            }
            const std::string_view part = m_text.substr(m_pos, quote - m_pos);
            // Counting the LFs inside the field keeps the lines of later rows and errors correct.
            m_line += static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
            // The check adds what is already gathered, so a field split by doubled quotes cannot
            // grow past the limit piece by piece.
            if (field.size() + part.size() > kCsvLargestField) {
                return TooLong(error);
            }
            field.append(part);
            m_pos = quote + 1;
            if (m_pos < m_text.size() && m_text[m_pos] == '"') {
                field.push_back('"');
                ++m_pos;
                continue;
            }
            // After a single closing quote, only the end of the text, a comma or a line break may
            // follow.
            if (!AtEnd() && m_text[m_pos] != ',' && m_text[m_pos] != '\n' && m_text[m_pos] != '\r') {
                error = "line " + std::to_string(m_line) + ": text after the closing quote of a field";
                return false;
            }
            return true;
        }
    }

    bool TooLong(std::string& error) const {
        // The limit is shown in KiB: 64 * 1024 / 1024 gives 64.
        error = "line " + std::to_string(m_line) + ": a field is longer than " +
                std::to_string(kCsvLargestField / 1024) + " KiB";
        return false;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_line = 1;
};

bool Blank(const std::vector<std::string>& fields) {
    // An empty line reads as one empty field, and so does a line holding only "". Both are
    // skipped.
    return fields.size() == 1 && fields.front().empty();
}

}  // namespace

std::optional<CsvTable> ParseCsv(std::string_view text, std::string& error) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    // The whole text is searched for a NUL byte before any parsing begins.
    if (text.find('\0') != std::string_view::npos) {
        error = "the file holds a NUL byte, so it is no text table";
        return std::nullopt;
    }
    Reader reader(text);
    CsvTable table;
    std::vector<std::string> fields;
    while (!reader.AtEnd()) {
        const std::size_t line = reader.Line();
        if (!reader.Record(fields, error)) {
            return std::nullopt;
        }
        if (Blank(fields)) {
            continue;
        }
        // Record always yields at least one field and blank rows are skipped, so a stored header
        // is never empty. That lets header.empty() stand for "no header read yet".
        if (table.header.empty()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].empty()) {
                    error = "line " + std::to_string(line) + ": column " + std::to_string(i + 1) +
                            " of the header has no name";
                    return std::nullopt;
                }
                // Each name is compared with the names before it. For "a,b,a", the third column is
                // refused.
                if (std::find(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(i), fields[i]) !=
                    fields.begin() + static_cast<std::ptrdiff_t>(i)) {
                    error = "line " + std::to_string(line) + ": the header names the column '" + fields[i] +
                            "' twice";
                    return std::nullopt;
                }
            }
            table.header = fields;
            continue;
        }
        if (fields.size() != table.header.size()) {
            error = "line " + std::to_string(line) + ": " + std::to_string(fields.size()) +
                    (fields.size() == 1 ? " field" : " fields") + ", but the header names " +
                    std::to_string(table.header.size()) + " columns";
            return std::nullopt;
        }
        // The check runs before the push, so the table holds at most kCsvMostRows rows and the
        // next row is refused.
        if (table.rows.size() == kCsvMostRows) {
            error = "more than " + std::to_string(kCsvMostRows) + " rows; split the table";
            return std::nullopt;
        }
        table.rows.push_back({line, fields});
    }
    // This covers text that is empty or holds only blank lines.
    if (table.header.empty()) {
        error = "the table is empty: its first line must name the columns";
        return std::nullopt;
    }
    return table;
}
