#pragma once
// The common ground of the two tagged line records: a value is "<NAME>value</NAME>", found by
// the first opening and the first closing tag of its name, letter case ignored.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Finds the first "<name>" and the first "</name>" in text (ASCII letter case ignored). True when
// both exist and the opening tag ends before the closing tag starts; then [open, closeEnd) is the
// whole tagged value and [valueBegin, valueEnd) the text between the tags.
struct TCvTagMatch {
    size_t Open = 0;
    size_t ValueBegin = 0;
    size_t ValueEnd = 0;
    size_t CloseEnd = 0;
};
bool FindTaggedValue(std::string_view text, std::string_view name, TCvTagMatch& match);

class TCvComBasic {
public:
    virtual ~TCvComBasic() = default;

    virtual std::string ToText() const = 0;
    virtual void FromText(const std::string& line) = 0;

    // Returns the value of tag and cuts the whole tagged value out of text, so that the value
    // can no longer be taken for a later field's tag; def and text untouched when not found.
    static std::string ExtractTag(std::string& text, std::string_view tag, const std::string& def);
};

// The named values of a request, kept as one text in the order they were written.
class TCvComStream {
public:
    TCvComStream();
    ~TCvComStream();
    TCvComStream(const TCvComStream& other);
    TCvComStream& operator=(const TCvComStream& other);

    const std::string& Text() const { return FText; }
    void SetText(std::string text);

    // Append "<NAME>value</NAME>" with the name in upper case.
    void WriteString(std::string_view name, std::string_view value); // escaped (EscapeWireText)
    void WriteInteger(std::string_view name, int64_t value);
    void WriteFloat(std::string_view name, double value); // general format: 1234 prints "1234"

    // Values are returned as they stand (no unescaping). Not safe to call from two threads at
    // once on the same stream: the first read of a long text builds a lookup index.
    std::string ReadString(std::string_view name, const std::string& def) const;
    // A text value as it was written (unescaped); the default is returned as it stands.
    std::string ReadText(std::string_view name, const std::string& def) const;
    int32_t ReadInteger(std::string_view name, int32_t def) const;

    // Texts of at least this many bytes are read through the index; shorter ones are searched
    // directly, which is cheaper for the usual short replies.
    size_t IndexThreshold() const { return FIndexThreshold; }
    void SetIndexThreshold(size_t bytes) { FIndexThreshold = bytes; }

private:
    class TTagIndex;

    bool Find(std::string_view name, std::string_view& value) const;
    void Invalidate();

    std::string FText;
    size_t FIndexThreshold = 1024;
    mutable std::unique_ptr<TTagIndex> FIndex; // built on the first read, dropped on every change
};

// Base of the request record: owns the stream of named values.
class TCvComSvrDlg : public TCvComBasic {
public:
    TCvComStream& Stream() { return FStream; }
    const TCvComStream& Stream() const { return FStream; }

private:
    TCvComStream FStream;
};
