/*
 * Turns the rows of an image's listing into aligned text, TSV, CSV or JSON and hands each finished
 * line to a ListingOutput. MakeListingWriter picks the writer. The scan calls Opened, then
 * Recording once per row, and ends with Finished, Stopped or TooSmall. The text writer holds back
 * the first thousand rows as one string plus cell layouts while it measures column widths. It then
 * prints the title row and the held rows, and streams the rest. The other writers format and
 * escape each row as it arrives, reusing one line string.
 */
#include "ListingWriter.h"

#include "OpenImageFlow.h"
#include "Utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr int FirstListedColumn = ColIndex;
// Columns before ColIndex are left out of every listing, and column 0 here means grid column
// FirstListedColumn.
constexpr int ListedColumnCount = GridColumnCount - FirstListedColumn;

// Rows go out by the hundred thousand, so each writer puts a row together
// in one reused line and hands it to the output whole: no stream, and no
// allocation once the line has grown to a row's length.

void AppendDecimal(std::string& text, std::uint64_t value)
{
    // Twenty digits hold the largest uint64 value, 18446744073709551615, so to_chars cannot run
    // out of room.
    char digits[20];
    text.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

std::string_view Listed(const RowTexts& row, int column) { return row[column + FirstListedColumn]; }

// The aligned table people read in a terminal. Column widths come from the
// first rows; a catalogue longer than that streams on with the same widths.
class TextWriter : public ListingWriter {
public:
    TextWriter(ListingOutput& out, const NumberSeparators& separators) : Out_(out), Separators_(separators)
    {
        // Widths start at the titles' lengths in characters, so no column is narrower than its
        // heading.
        for (int column = 0; column < ListedColumnCount; ++column)
            Widths_[column] = Utf8Length(ColumnTitles[column + FirstListedColumn]);
    }

    void Opened(const std::string& path, std::uint64_t size) override
    {
        Out_.Append(OpenedLine(path) + '\n' + FormatSizeLine(size, Separators_) + '\n');
    }

    void TooSmall() override { Out_.Append("ERROR: Image file too small\n"); }

    void Recording(const RowTexts& row, const TRecordingDesc&, std::uint64_t) override
    {
        const auto cell = [&](int column) { return Listed(row, column); };
        // Once the head is out, the widths are fixed: each row is rebuilt in Row_ from offset 0
        // and written at once, and a cell wider than its column pushes the rest right.
        if (HeadWritten_) {
            Row_.clear();
            WriteRow(Row_, 0, AppendPrintableRow(Row_, cell));
            return;
        }
        // Until then, the row's printable text is appended to HeadText_ and only its layout is
        // kept, and each width grows to the widest cell seen so far.
        const CellLayout& layout = Head_.emplace_back(AppendPrintableRow(HeadText_, cell));
        for (int column = 0; column < ListedColumnCount; ++column)
            Widths_[column] = std::max(Widths_[column], layout.Widths[column]);
        // The thousandth held row releases the head; every later row takes the streaming branch
        // above.
        if (Head_.size() == HeadRows)
            WriteHead();
    }

    void Finished(std::int32_t recordingCount) override
    {
        // A listing of fewer than HeadRows rows is only written here; WriteHead does nothing if it
        // has already run.
        WriteHead();
        Out_.Append(FoundLine(recordingCount) + '\n');
    }

    // A stopped scan still prints the rows it held, aligned to the widths measured so far; the
    // message itself is not printed by this writer.
    void Stopped(const std::string&, std::optional<std::uint64_t>) override { WriteHead(); }

private:
    static constexpr std::size_t HeadRows = 1000;

    // Where each cell of a row ends in the text that holds it, and how many
    // characters wide it is.
    struct CellLayout {
        // Ends are offsets into the holding string, so cell k runs from the end of cell k-1, or
        // from the row's start, up to Ends[k].
        std::array<std::size_t, ListedColumnCount> Ends;
        std::array<std::size_t, ListedColumnCount> Widths;
    };

    // A title is whatever the recorder wrote; its control characters must
    // not reach the terminal as commands. Returns how many characters it
    // appended.
    static std::size_t AppendPrintable(std::string& text, std::string_view cell)
    {
        std::size_t characters = 0;
        // characters grows once per turn of the loop, that is once per character emitted, whether
        // it is copied or replaced.
        for (std::size_t i = 0; i < cell.size(); ++characters) {
            const auto lead = static_cast<unsigned char>(cell[i]);
            if (lead >= 0x20 && lead < 0x7F) {
                text += cell[i++];
                continue;
            }
            const std::string_view character = FirstUtf8Character(cell.substr(i));
            // U+0080 to U+009F are encoded as C2 80 to C2 9F; these C1 controls are replaced just
            // like C0 controls.
            const bool c1 = character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
            // An empty result, a C0 control, DEL or a C1 control each becomes a single U+FFFD,
            // counted as one character.
            if (character.empty() || lead < 0x20 || lead == 0x7F || c1)
                text += "\xEF\xBF\xBD"; // U+FFFD
            else
                text += character;
            // Stepping at least one byte keeps the loop moving when no character was recognised,
            // so each such byte turns into its own U+FFFD.
            i += std::max<std::size_t>(character.size(), 1);
        }
        return characters;
    }

    // cell(column) gives the text of each listed column.
    template <typename Cell> static CellLayout AppendPrintableRow(std::string& text, const Cell& cell)
    {
        CellLayout layout;
        for (int column = 0; column < ListedColumnCount; ++column) {
            layout.Widths[column] = AppendPrintable(text, cell(column));
            layout.Ends[column] = text.size();
        }
        return layout;
    }

    void WriteHead()
    {
        // Recording, Finished and Stopped all call this; the flag lets only the first call write.
        if (HeadWritten_)
            return;
        HeadWritten_ = true;
        Row_.clear();
        // The title row goes through the same printable path and the same widths as the data rows.
        WriteRow(Row_, 0, AppendPrintableRow(Row_, [](int column) { return ColumnTitles[column + FirstListedColumn]; }));
        std::size_t begin = 0;
        for (const CellLayout& layout : Head_) {
            // Held rows lie back to back in HeadText_, so each one starts where the previous row's
            // last cell ended.
            WriteRow(HeadText_, begin, layout);
            begin = layout.Ends.back();
        }
        Head_.clear();
        // Returns the memory held for up to a thousand rows, which is not needed again.
        Head_.shrink_to_fit();
        HeadText_.clear();
        HeadText_.shrink_to_fit();
    }

    // The row whose cells lie in text from begin on.
    void WriteRow(std::string_view text, std::size_t begin, const CellLayout& layout)
    {
        Line_.clear();
        for (int column = 0; column < ListedColumnCount; ++column) {
            Line_.append(text.substr(begin, layout.Ends[column] - begin));
            begin = layout.Ends[column];
            if (column + 1 < ListedColumnCount)
                Line_.append(Widths_[column] - std::min(Widths_[column], layout.Widths[column]) + 2, ' ');
        }
        // Trailing spaces left by empty last cells are cut; on a line of nothing but spaces, npos
        // + 1 wraps to 0 and the whole line is erased.
        Line_.erase(Line_.find_last_not_of(' ') + 1);
        Line_ += '\n';
        Out_.Append(Line_);
    }

    ListingOutput& Out_;
    NumberSeparators Separators_;
    // The first rows, printable, until the widths are known.
    std::string HeadText_;
    std::vector<CellLayout> Head_;
    std::array<std::size_t, ListedColumnCount> Widths_ {};
    bool HeadWritten_ = false;
    std::string Row_;
    std::string Line_;
};

// Tab- and comma-separated values for spreadsheets and scripts.
class SeparatedWriter : public ListingWriter {
public:
    // Any format other than Tsv gives CSV.
    SeparatedWriter(ListingOutput& out, ListFormat format) : Out_(out), Tsv_(format == ListFormat::Tsv) {}

    void Opened(const std::string&, std::uint64_t) override
    {
        // The title row goes out when the image opens; these formats have no other head or tail.
        WriteRow([](int column) { return ColumnTitles[column + FirstListedColumn]; });
    }

    void Recording(const RowTexts& row, const TRecordingDesc&, std::uint64_t) override
    {
        WriteRow([&](int column) { return Listed(row, column); });
    }

    void Finished(std::int32_t) override {}
    void Stopped(const std::string&, std::optional<std::uint64_t>) override {}

private:
    static void AppendTsvField(std::string& line, std::string_view text)
    {
        for (const char c : text) {
            switch (c) {
            // TSV has no quoting, so tabs and line breaks inside a field become backslash escapes,
            // and a backslash is doubled so that the escapes can be read back unambiguously.
            case '\t': line += "\\t"; break;
            case '\n': line += "\\n"; break;
            case '\r': line += "\\r"; break;
            case '\\': line += "\\\\"; break;
            default: line += c;
            }
        }
    }

    static void AppendCsvField(std::string& line, std::string_view text)
    {
        const auto special = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
        // Fields with no comma, quote or line break go out bare. The others are quoted, with inner
        // quotes doubled: a"b becomes "a""b".
        if (std::none_of(text.begin(), text.end(), special)) {
            line += text;
            return;
        }
        line += '"';
        for (const char c : text) {
            if (c == '"')
                line += '"';
            line += c;
        }
        line += '"';
    }

    template <typename Cell> void WriteRow(const Cell& cell)
    {
        Line_.clear();
        for (int column = 0; column < ListedColumnCount; ++column) {
            if (column > 0)
                Line_ += Tsv_ ? '\t' : ',';
            if (Tsv_)
                AppendTsvField(Line_, cell(column));
            else
                AppendCsvField(Line_, cell(column));
        }
        // CSV rows end in CR LF, TSV rows in a bare LF.
        Line_ += Tsv_ ? "\n" : "\r\n";
        Out_.Append(Line_);
    }

    ListingOutput& Out_;
    bool Tsv_;
    std::string Line_;
};

// One JSON object, written a recording at a time. Each recording carries its
// offset and raw bytes so a bug report holds exactly what the recorder wrote.
class JsonWriter : public ListingWriter {
public:
    JsonWriter(ListingOutput& out, int codePage) : Out_(out), CodePage_(codePage)
    {
        for (int column = 0; column < ListedColumnCount; ++column) {
            std::string& key = Keys_[column];
            key = column == 0 ? "{\"" : ",\"";
            for (const char c : ColumnTitles[column + FirstListedColumn])
                key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            key += "\":";
        }
    }

    void Opened(const std::string& path, std::uint64_t size) override
    {
        // The object and its recordings array are left open here; Finished or Stopped closes them.
        std::string head = "{\"file\":" + Dump(path) + ",\"bytes\":";
        AppendDecimal(head, size);
        head += ",\"codepage\":";
        AppendDecimal(head, static_cast<std::uint64_t>(CodePage_));
        head += ",\"recordings\":[";
        Out_.Append(head);
    }

    void Recording(const RowTexts& row, const TRecordingDesc& descriptor, std::uint64_t offset) override
    {
        // Any_ puts a comma before every recording except the first, and each recording starts on
        // a new line.
        Line_.assign(Any_ ? ",\n" : "\n");
        Any_ = true;
        for (int column = 0; column < ListedColumnCount; ++column) {
            Line_ += Keys_[column];
            AppendString(Line_, Listed(row, column));
        }
        Line_ += ",\"offset\":";
        AppendDecimal(Line_, offset);
        Line_ += ",\"raw\":\"";
        static constexpr char HexDigits[] = "0123456789abcdef";
        for (const std::byte byte : descriptor.Bytes()) {
            // Each descriptor byte becomes two lowercase hex digits, high nibble first: byte 0x3A
            // gives "3a".
            Line_ += HexDigits[std::to_integer<unsigned>(byte) >> 4];
            Line_ += HexDigits[std::to_integer<unsigned>(byte) & 0xF];
        }
        Line_ += "\"}";
        Out_.Append(Line_);
    }

    // Whoever reads the output gets a whole object whatever happened.
    void TooSmall() override { Stopped("Image file too small !", std::nullopt); }
    void Finished(std::int32_t) override { Out_.Append("\n]}\n"); }

    void Stopped(const std::string& message, std::optional<std::uint64_t> offset) override
    {
        // The array is closed and the error follows as one more member, with error_offset only
        // when the offset is known.
        std::string tail = "\n],\"error\":" + Dump(message);
        if (offset) {
            tail += ",\"error_offset\":";
            AppendDecimal(tail, *offset);
        }
        Out_.Append(tail + "}\n");
    }

private:
    // A path on Linux is any bytes; what is not UTF-8 shows as U+FFFD.
    static std::string Dump(const std::string& value)
    {
        // An indent of -1 gives compact output, and ensure_ascii false keeps non-ASCII text as
        // UTF-8. The replace handler turns invalid bytes into U+FFFD instead of throwing.
        return nlohmann::ordered_json(value).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

    // The text as a JSON string, written as Dump writes it.
    static void AppendString(std::string& line, std::string_view text)
    {
        // Invalid text takes the library's path so it gets the same replacements; valid text is
        // escaped here, without a temporary string.
        if (!IsValidUtf8(text)) {
            line += Dump(std::string(text));
            return;
        }
        static constexpr char HexDigits[] = "0123456789abcdef";
        line += '"';
        for (const char c : text) {
            switch (c) {
            case '"': line += "\\\""; break;
            case '\\': line += "\\\\"; break;
            case '\b': line += "\\b"; break;
            case '\f': line += "\\f"; break;
            case '\n': line += "\\n"; break;
            case '\r': line += "\\r"; break;
            case '\t': line += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    line += "\\u00";
                    line += HexDigits[c >> 4];
                    line += HexDigits[c & 0xF];
                } else {
                    line += c;
                }
            }
        }
        line += '"';
    }

    ListingOutput& Out_;
    int CodePage_;
    std::array<std::string, ListedColumnCount> Keys_; // `{"index":`, `,"date":` and so on
    bool Any_ = false;
    std::string Line_;
};

} // namespace

std::unique_ptr<ListingWriter> MakeListingWriter(ListFormat format, ListingOutput& out,
                                                 const NumberSeparators& separators, int codePage)
{
    switch (format) {
    case ListFormat::Tsv:
    case ListFormat::Csv:
        return std::make_unique<SeparatedWriter>(out, format);
    case ListFormat::Json:
        return std::make_unique<JsonWriter>(out, codePage);
    case ListFormat::Text:
        break;
    }
    // Text is the result for ListFormat::Text and for any value outside the enumeration.
    return std::make_unique<TextWriter>(out, separators);
}
