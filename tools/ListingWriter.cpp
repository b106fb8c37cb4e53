#include "ListingWriter.h"

#include "OpenImageFlow.h"
#include "Utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr int FirstListedColumn = ColIndex;
constexpr int ListedColumnCount = GridColumnCount - FirstListedColumn;

// The aligned table people read in a terminal. Column widths come from the
// first rows; a catalogue longer than that streams on with the same widths.
class TextWriter : public ListingWriter {
public:
    TextWriter(std::ostream& out, const NumberSeparators& separators) : Out_(out), Separators_(separators) {}

    void Opened(const std::string& path, std::uint64_t size) override
    {
        Out_ << OpenedLine(path) << '\n' << FormatSizeLine(size, Separators_) << '\n';
    }

    void TooSmall() override { Out_ << "ERROR: Image file too small\n"; }

    void Recording(const RowTexts& row, const TRecordingDesc&, std::uint64_t) override
    {
        Cells cells;
        for (int column = 0; column < ListedColumnCount; ++column)
            cells[column] = Printable(row[column + FirstListedColumn]);
        if (HeadWritten_) {
            WriteRow(cells);
            return;
        }
        Head_.push_back(std::move(cells));
        if (Head_.size() == HeadRows)
            WriteHead();
    }

    void Finished(std::int32_t recordingCount) override
    {
        WriteHead();
        Out_ << FoundLine(recordingCount) << '\n';
    }

    void Stopped(const std::string&) override { WriteHead(); }

private:
    static constexpr std::size_t HeadRows = 1000;
    using Cells = std::array<std::string, ListedColumnCount>;

    // A title is whatever the recorder wrote; its control characters must
    // not reach the terminal as commands.
    static std::string Printable(const std::string& text)
    {
        std::string printable;
        for (std::size_t i = 0; i < text.size();) {
            const std::string_view character = FirstUtf8Character(std::string_view(text).substr(i));
            const auto lead = static_cast<unsigned char>(text[i]);
            const bool c1 = character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
            if (character.empty() || lead < 0x20 || lead == 0x7F || c1)
                printable += "\xEF\xBF\xBD"; // U+FFFD
            else
                printable += character;
            i += std::max<std::size_t>(character.size(), 1);
        }
        return printable;
    }

    void WriteHead()
    {
        if (HeadWritten_)
            return;
        HeadWritten_ = true;
        Cells titles;
        for (int column = 0; column < ListedColumnCount; ++column) {
            titles[column] = ColumnTitles[column + FirstListedColumn];
            Widths_[column] = Utf8Length(titles[column]);
        }
        for (const Cells& cells : Head_)
            for (int column = 0; column < ListedColumnCount; ++column)
                Widths_[column] = std::max(Widths_[column], Utf8Length(cells[column]));
        WriteRow(titles);
        for (const Cells& cells : Head_)
            WriteRow(cells);
        Head_.clear();
        Head_.shrink_to_fit();
    }

    void WriteRow(const Cells& cells)
    {
        std::string line;
        for (int column = 0; column < ListedColumnCount; ++column) {
            line += cells[column];
            if (column + 1 < ListedColumnCount)
                line.append(Widths_[column] - std::min(Widths_[column], Utf8Length(cells[column])) + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        Out_ << line << '\n';
    }

    std::ostream& Out_;
    NumberSeparators Separators_;
    std::vector<Cells> Head_;
    std::array<std::size_t, ListedColumnCount> Widths_ {};
    bool HeadWritten_ = false;
};

// Tab- and comma-separated values for spreadsheets and scripts.
class SeparatedWriter : public ListingWriter {
public:
    SeparatedWriter(std::ostream& out, ListFormat format) : Out_(out), Format_(format) {}

    void Opened(const std::string&, std::uint64_t) override
    {
        RowTexts titles;
        for (int column = 0; column < GridColumnCount; ++column)
            titles[column] = ColumnTitles[column];
        WriteRow(titles);
    }

    void Recording(const RowTexts& row, const TRecordingDesc&, std::uint64_t) override { WriteRow(row); }
    void Finished(std::int32_t) override {}
    void Stopped(const std::string&) override {}

private:
    static std::string TsvField(const std::string& text)
    {
        std::string field;
        for (const char c : text) {
            switch (c) {
            case '\t': field += "\\t"; break;
            case '\n': field += "\\n"; break;
            case '\r': field += "\\r"; break;
            case '\\': field += "\\\\"; break;
            default: field += c;
            }
        }
        return field;
    }

    static std::string CsvField(const std::string& text)
    {
        if (text.find_first_of(",\"\r\n") == std::string::npos)
            return text;
        std::string field = "\"";
        for (const char c : text) {
            if (c == '"')
                field += '"';
            field += c;
        }
        return field + '"';
    }

    void WriteRow(const RowTexts& row)
    {
        const bool tsv = Format_ == ListFormat::Tsv;
        std::string line;
        for (int column = FirstListedColumn; column < GridColumnCount; ++column) {
            if (column > FirstListedColumn)
                line += tsv ? '\t' : ',';
            line += tsv ? TsvField(row[column]) : CsvField(row[column]);
        }
        line += tsv ? "\n" : "\r\n";
        Out_ << line;
    }

    std::ostream& Out_;
    ListFormat Format_;
};

// One JSON object, written a recording at a time. Each recording carries its
// offset and raw bytes so a bug report holds exactly what the recorder wrote.
class JsonWriter : public ListingWriter {
public:
    explicit JsonWriter(std::ostream& out) : Out_(out)
    {
        for (int column = FirstListedColumn; column < GridColumnCount; ++column) {
            std::string& key = Keys_[column - FirstListedColumn];
            key = ColumnTitles[column];
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        }
    }

    void Opened(const std::string& path, std::uint64_t size) override
    {
        Out_ << "{\"file\":" << Dump(path) << ",\"bytes\":" << size << ",\"recordings\":[";
    }

    void Recording(const RowTexts& row, const TRecordingDesc& descriptor, std::uint64_t offset) override
    {
        nlohmann::ordered_json recording;
        for (int column = FirstListedColumn; column < GridColumnCount; ++column)
            recording[Keys_[column - FirstListedColumn]] = row[column];
        recording["offset"] = offset;
        static constexpr char HexDigits[] = "0123456789abcdef";
        std::string raw;
        raw.reserve(2 * DescriptorSize);
        for (const std::byte byte : descriptor.Bytes()) {
            raw += HexDigits[std::to_integer<unsigned>(byte) >> 4];
            raw += HexDigits[std::to_integer<unsigned>(byte) & 0xF];
        }
        recording["raw"] = std::move(raw);
        Out_ << (Any_ ? ",\n" : "\n") << Dump(recording);
        Any_ = true;
    }

    // Whoever reads the output gets a whole object whatever happened.
    void TooSmall() override { Stopped("Image file too small !"); }
    void Finished(std::int32_t) override { Out_ << "\n]}\n"; }

    void Stopped(const std::string& message) override { Out_ << "\n],\"error\":" << Dump(message) << "}\n"; }

private:
    // A path on Linux is any bytes; what is not UTF-8 shows as U+FFFD.
    static std::string Dump(const nlohmann::ordered_json& value)
    {
        return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

    std::ostream& Out_;
    std::array<std::string, ListedColumnCount> Keys_; // the column titles in lower case
    bool Any_ = false;
};

} // namespace

std::unique_ptr<ListingWriter> MakeListingWriter(ListFormat format, std::ostream& out,
                                                 const NumberSeparators& separators)
{
    switch (format) {
    case ListFormat::Tsv:
    case ListFormat::Csv:
        return std::make_unique<SeparatedWriter>(out, format);
    case ListFormat::Json:
        return std::make_unique<JsonWriter>(out);
    case ListFormat::Text:
        break;
    }
    return std::make_unique<TextWriter>(out, separators);
}
