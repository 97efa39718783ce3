/*
 * Reads and writes a small XML dialect as a tree of TXmlNode, each with a name, a text value,
 * attributes and children. TKZXML owns every node through FAllNodes, whose pool builds nodes in
 * blocks so their addresses stay fixed until Clear; child lists only hold pointers into it.
 * LoadFromText resets the document, reads the declaration's version and encoding, then cuts the
 * body into text and tag tokens and builds the tree from them; SaveToText walks the tree back out.
 * Values are 8-bit text: with encoding 2 (UTF-8) high bytes are converted on writing and reading,
 * otherwise they pass unchanged.
 */
#include "net/KZXml.h"

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Every byte up to 32 counts as blank: space and all control characters.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool IsBlankText(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return IsBlank(c); });
}

bool HasHighBytes(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

// The decimal reference without leading zeros: 7 gives "&#7;", 65 gives "&#65;"; at most six
// characters, so buf has room.
void AppendNumericRef(std::string& out, unsigned char c) {
    char buf[8];
    int n = 0;
    buf[n++] = '&';
    buf[n++] = '#';
    if (c >= 100)
        buf[n++] = static_cast<char>('0' + c / 100);
    if (c >= 10)
        buf[n++] = static_cast<char>('0' + c / 10 % 10);
    buf[n++] = static_cast<char>('0' + c % 10);
    buf[n++] = ';';
    out.append(buf, static_cast<size_t>(n));
}

// The escaped form of one byte, or nullptr when it stands for itself.
const char* EscapeOf(unsigned char c, bool inAttribute) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return inAttribute ? "&quot;" : nullptr;
    default:
        return nullptr;
    }
}

void AppendEscaped(std::string& out, std::string_view s, bool inAttribute, bool utf8) {
    size_t run = 0; // start of the bytes not yet copied
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Printable ASCII, 127 included, stays in the current run and is later copied with it in
        // one append.
        if (c >= 32 && c < 128 && c != '&' && c != '<' && c != '>' && c != '"')
            continue;
        if (c == '"' && !inAttribute)
            continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        // Control bytes, tab and line breaks included, become numeric references, since the reader
        // drops most of them when found literally.
        if (c < 32) {
            AppendNumericRef(out, c);
        } else if (c >= 128) {
            // With UTF-8 a Latin-1 byte becomes two: 233 gives 192 + 3 and 128 + 41, that is C3
            // A9.
            if (utf8) {
                out.push_back(static_cast<char>(192 + c / 64));
                out.push_back(static_cast<char>(128 + c % 64));
            } else {
                out.push_back(static_cast<char>(c));
            }
        } else {
            // Only '&', '<', '>' and, in an attribute, '"' reach this point, so EscapeOf never
            // returns nullptr here.
            out.append(EscapeOf(c, inAttribute));
        }
    }
    out.append(s.data() + run, s.size() - run);
}

// Decodes an entity starting at s[i] == '&'; returns the number of bytes it spans (0 when it
// is not one we know) and the byte in `out`.
size_t DecodeEntity(std::string_view s, size_t i, char& out) {
    const std::string_view rest = s.substr(i);
    // Four bytes is the shortest entity ("&lt;" or "&#7;"), and the check also makes rest[2]
    // readable below.
    if (rest.size() < 4)
        return 0;
    // Named entities are case-sensitive and need their ";"; on a mismatch 0 is returned and out is
    // ignored.
    switch (rest[1]) {
    case 'l':
        out = '<';
        return rest.starts_with("&lt;") ? 4 : 0;
    case 'g':
        out = '>';
        return rest.starts_with("&gt;") ? 4 : 0;
    case 'a':
        out = '&';
        return rest.starts_with("&amp;") ? 5 : 0;
    case 'q':
        out = '"';
        return rest.starts_with("&quot;") ? 6 : 0;
    case '#':
        break;
    default:
        return 0;
    }
    // Decimal, or hexadecimal after a lowercase "x": "&#65;" and "&#x41;" both give 'A', spanning
    // 5 and 6 bytes.
    const bool hex = rest[2] == 'x';
    size_t p = hex ? 3 : 2;
    unsigned value = 0;
    size_t digits = 0;
    // At most eight digits are read, which keeps value within an unsigned; a ninth digit then
    // stands where ";" is required and the reference is rejected.
    for (; p < rest.size() && digits < 8; ++p, ++digits) {
        const char c = rest[p];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        value = value * (hex ? 16 : 10) + d;
    }
    // A reference without digits, without ";" or above 255 stays as text.
    if (digits == 0 || p >= rest.size() || rest[p] != ';' || value > 255)
        return 0;
    out = static_cast<char>(value);
    return p + 1;
}

// One pass: runs between entities are appended whole, decoded bytes are never rescanned
// ("&amp;lt;" gives "&lt;"), and an "&" that starts no known entity is kept, the search resuming
// one byte after it.
void UnescapeInto(std::string& out, std::string_view s) {
    size_t amp = s.find('&');
    if (amp == std::string_view::npos) {
        out.assign(s);
        return;
    }
    out.clear();
    out.reserve(s.size());
    size_t run = 0;
    while (amp != std::string_view::npos) {
        char c;
        const size_t len = DecodeEntity(s, amp, c);
        if (len > 0) {
            out.append(s.data() + run, amp - run);
            out.push_back(c);
            run = amp + len;
            amp = s.find('&', run);
        } else {
            amp = s.find('&', amp + 1);
        }
    }
    out.append(s.data() + run, s.size() - run);
}

// A name is written only when the reader gives the same name back: no blanks, no ">", not
// ending in "/" (that reads as an empty element), not the start of a CDATA section, and not
// the closing tag of the parent.
bool IsWritableName(std::string_view name, const std::string_view* parentName) {
    if (name.empty() || name.back() == '/')
        return false;
    for (char c : name)
        if (IsBlank(c) || c == '>')
            return false;
    if (name.size() >= 8 && SameText(name.substr(0, 8), "![CDATA["))
        return false;
    if (parentName && name.size() == parentName->size() + 1 && name[0] == '/' &&
        name.substr(1) == *parentName)
        return false;
    return true;
}

// A blank or "=" would make ForEachAttribute cut the name differently, and ">" would end the tag.
bool IsWritableParamName(std::string_view name) {
    if (name.empty())
        return false;
    for (char c : name)
        if (IsBlank(c) || c == '=' || c == '>')
            return false;
    return true;
}

// Reads name="value" pairs as TXmlNodeParamList::ParseAttributes describes, handing each name
// and its raw value to take.
template <class TTake> void ForEachAttribute(std::string_view text, TTake&& take) {
    auto isSep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eq = text.find('=', pos);
        if (eq == std::string_view::npos)
            break;
        // The name is the run of non-separators just before "=", stopping at the previous pair's
        // end: in a="1"b="2" the second name is "b".
        size_t nameStart = eq;
        while (nameStart > pos && !isSep(text[nameStart - 1]))
            --nameStart;
        const std::string_view name = text.substr(nameStart, eq - nameStart);
        std::string_view value;
        if (eq + 1 >= text.size()) {
            pos = text.size();
        } else {
            // Whatever byte follows "=" serves as the quote and the value runs to its next
            // occurrence; the raw value is passed on undecoded.
            const char quote = text[eq + 1];
            const size_t close = text.find(quote, eq + 2);
            // Without a closing quote the value stays empty and scanning ends, but take still
            // receives the name.
            if (close == std::string_view::npos) {
                pos = text.size();
            } else {
                value = text.substr(eq + 2, close - eq - 2);
                pos = close + 1;
            }
        }
        // take gets every pair, even an empty name from a leading "="; both callers drop blank
        // names.
        take(name, value);
    }
}

// Word-at-a-time scanning: true when any of the eight bytes in x is below 32 or equals the byte
// that stop repeats in every position.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

bool AnyControlOr(uint64_t x, uint64_t stop) {
    // Subtracting 32 from each byte sets the high bit of a byte under 32, and ~x drops bytes
    // already at 128 or more; borrows only follow such a byte, so the result is nonzero exactly
    // when some byte is under 32. XOR with stop turns matching bytes into 0, found by the same
    // test with 1.
    const uint64_t below32 = (x - kOnes * 32) & ~x & kHighs;
    const uint64_t y = x ^ stop;
    const uint64_t equal = (y - kOnes) & ~y & kHighs;
    return (below32 | equal) != 0;
}

// The first position from i on whose byte is in stops; bytes are skipped eight at a time while
// none of them is a control character or stop (every byte in stops is one or the other).
size_t SkipTo(std::string_view s, size_t i, const std::array<bool, 256>& stops, char stop) {
    const uint64_t repeated = kOnes * static_cast<unsigned char>(stop);
    const size_t n = s.size();
    while (i < n) {
        // memcpy loads the eight bytes without any alignment requirement; as only whether some
        // byte matches is asked, the byte order does not matter.
        if (n - i >= 8) {
            uint64_t x;
            std::memcpy(&x, s.data() + i, 8);
            if (!AnyControlOr(x, repeated)) {
                i += 8;
                continue;
            }
        }
        // A flagged word or a tail under eight bytes is checked byte by byte; a text tab or line
        // break is flagged but not a stop, so the scan steps past it and goes on word-wise.
        if (stops[static_cast<unsigned char>(s[i])])
            break;
        ++i;
    }
    return i;
}

} // namespace

// Unlike TKZXML::EncodeValue this never converts to UTF-8 and leaves the spaces of an all-blank
// text unescaped.
std::string XmlEscape(std::string_view s, bool inAttribute) {
    std::string out;
    out.reserve(s.size() + 8);
    AppendEscaped(out, s, inAttribute, false);
    return out;
}

std::string XmlUnescape(std::string_view s) {
    std::string out;
    UnescapeInto(out, s);
    return out;
}

std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 128) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(192 + c / 64));
            out.push_back(static_cast<char>(128 + c % 64));
        }
    }
    return out;
}

std::string Utf8ToLatin1(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 128) {
            out.push_back(s[i]);
        } else {
            // A byte of 128 or more is paired with the next: lead times 64 plus the next byte's
            // low six bits, kept to 8 bits, so C3 A9 gives (195 * 64 + 41) mod 256 = 233. A lead
            // byte at the end pairs with 0.
            const unsigned next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
            out.push_back(static_cast<char>((c * 64 + next % 64) % 256));
            ++i;
        }
        // Any NUL in the result, copied or decoded, becomes 255, so the output holds no NUL byte.
        if (out.back() == '\0')
            out.back() = static_cast<char>(255);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// TXmlNodeParam, TXmlNodeParamList

int32_t TXmlNodeParam::AsInteger(int32_t def) const {
    return StrToIntDef(FValue, def);
}

bool TXmlNodeParam::AsBoolean(bool def) const {
    // A number above 0 is true; text that is not a number falls back to def as 1 or 0.
    return StrToIntDef(FValue, def ? 1 : 0) > 0;
}

TXmlNodeParam* TXmlNodeParamList::Items(int index) {
    return index >= 0 && index < Count() ? &FItems[static_cast<size_t>(index)] : nullptr;
}

const TXmlNodeParam* TXmlNodeParamList::Items(int index) const {
    return index >= 0 && index < Count() ? &FItems[static_cast<size_t>(index)] : nullptr;
}

int TXmlNodeParamList::AddParam(std::string_view name, std::string_view value) {
    // Blank names are refused with -1; duplicates are appended, and IndexOf then finds only the
    // first.
    if (IsBlankText(name))
        return -1;
    FItems.emplace_back(std::string(name), std::string(value));
    return Count() - 1;
}

int TXmlNodeParamList::SetParam(std::string_view name, std::string_view value) {
    // Only an empty name is refused here; an existing name has its first occurrence updated in
    // place and keeps its index.
    if (name.empty())
        return -1;
    const int index = IndexOf(name);
    if (index < 0) {
        FItems.emplace_back(std::string(name), std::string(value));
        return Count() - 1;
    }
    FItems[static_cast<size_t>(index)].SetValue(std::string(value));
    return index;
}

int TXmlNodeParamList::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Name() == name)
            return static_cast<int>(i);
    return -1;
}

void TXmlNodeParamList::ParseAttributes(std::string_view text) {
    FItems.clear();
    FItems.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '=')));
    ForEachAttribute(text, [this](std::string_view name, std::string_view value) { AddParam(name, value); });
}

const TXmlNodeParam* TXmlNodeParamList::Find(std::string_view name) const {
    return Items(IndexOf(name));
}

std::string TXmlNodeParamList::ReadValue(std::string_view name, std::string_view def) const {
    const TXmlNodeParam* p = Find(name);
    return p ? p->Value() : std::string(def);
}

int32_t TXmlNodeParamList::ReadInteger(std::string_view name, int32_t def) const {
    const TXmlNodeParam* p = Find(name);
    return p ? p->AsInteger(def) : def;
}

bool TXmlNodeParamList::ReadBoolean(std::string_view name, bool def) const {
    const TXmlNodeParam* p = Find(name);
    return p ? p->AsBoolean(def) : def;
}

// ---------------------------------------------------------------------------------------------
// TXmlNodes

TXmlNodes::TXmlNodes(TXmlNode* ownerNode, TKZXML* document, bool ownsNodes)
    : FOwnerNode(ownerNode), FDocument(document), FOwnsNodes(ownsNodes) {}

void TXmlNodes::Add(TXmlNode* node) {
    // Nodes of another document are refused, since their storage belongs to that document's pool.
    if (!node || (FDocument && node->Document() != FDocument))
        return;
    // Every node is handed to its document's AllNodes when it is made, so there is nothing to
    // add there.
    if (FOwnsNodes)
        return;
    if (FOwnerNode) {
        // A node that contains the owner would make the tree a cycle.
        for (const TXmlNode* n = FOwnerNode; n; n = n->Parent())
            if (n == node)
                return;
        // Only a list with an owner node sets parents; a list without one, such as a FindAll
        // result, just collects pointers.
        node->SetParent(FOwnerNode);
    }
    FItems.push_back(node);
}

void TXmlNodes::Clear() {
    // A non-owning list only forgets its pointers; the owning one also destroys every node through
    // the pool, so no pointer to them may be used afterwards.
    FItems.clear();
    if (FOwnsNodes)
        FOwned.Clear();
}

// Raw storage for a fixed number of nodes built in place by Make; Used counts the constructed ones
// from the front, and only those are destroyed, last first.
struct TXmlNodes::TPool::TBlock {
    explicit TBlock(size_t capacity)
        : Capacity(capacity), Storage(new std::byte[capacity * sizeof(TXmlNode)]) {}
    ~TBlock() {
        for (size_t k = Used; k > 0; --k)
            At(k - 1)->~TXmlNode();
    }
    TXmlNode* At(size_t k) { return reinterpret_cast<TXmlNode*>(Storage.get() + k * sizeof(TXmlNode)); }

    size_t Capacity;
    size_t Used = 0;
    std::unique_ptr<std::byte[]> Storage;
};

TXmlNodes::TPool::TPool() = default;

TXmlNodes::TPool::~TPool() {
    Clear();
}

// Adds a block of exactly the capped count unless the last block still has that much room.
void TXmlNodes::TPool::Reserve(size_t count) {
    // Past a few thousand, more blocks cost nothing noticeable, and one huge block would.
    count = std::min<size_t>(count, MaxBlock);
    if (count == 0 || (!FBlocks.empty() && FBlocks.back()->Capacity - FBlocks.back()->Used >= count))
        return;
    FBlocks.push_back(std::make_unique<TBlock>(count));
}

// Builds a node in the last block's next free slot; blocks never move or resize, so a node keeps
// its address until Clear.
TXmlNode* TXmlNodes::TPool::Make(TKZXML* document) {
    if (FBlocks.empty() || FBlocks.back()->Used == FBlocks.back()->Capacity) {
        // Small documents stay small; a growing one takes ever larger blocks.
        const size_t last = FBlocks.empty() ? 0 : FBlocks.back()->Capacity;
        // Capacities run 16, 32, 64 and so on up to MaxBlock; a block made by Reserve becomes the
        // base of the doubling.
        FBlocks.push_back(std::make_unique<TBlock>(std::clamp<size_t>(last * 2, 16, MaxBlock)));
    }
    TBlock& block = *FBlocks.back();
    TXmlNode* node = new (block.At(block.Used)) TXmlNode(document);
    ++block.Used;
    return node;
}

void TXmlNodes::TPool::Clear() {
    // Later nodes go first, as the blocks were filled.
    while (!FBlocks.empty())
        FBlocks.pop_back();
}

TXmlNode* TXmlNodes::Items(int index) const {
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)] : nullptr;
}

TXmlNode* TXmlNodes::Find(std::string_view name) const {
    for (TXmlNode* n : FItems)
        if (n->Name() == name)
            return n;
    return nullptr;
}

// A node matches when its name equals nodeName and any one of its parameters has both the name and
// the value asked for.
TXmlNode* TXmlNodes::FindWithParam(std::string_view nodeName, std::string_view paramName,
                                   std::string_view paramValue) const {
    for (TXmlNode* n : FItems) {
        if (n->Name() != nodeName)
            continue;
        for (const TXmlNodeParam& p : n->Params())
            if (p.Name() == paramName && p.Value() == paramValue)
                return n;
    }
    return nullptr;
}

bool TXmlNodes::FindAll(std::string_view name, TXmlNodes* result) const {
    // The result may not be this list, whose Clear would empty the source before the loop, nor an
    // owning list, whose Clear would destroy nodes and whose Add ignores them.
    if (!result || result == this || result->FOwnsNodes)
        return false;
    result->Clear();
    for (TXmlNode* n : FItems)
        if (n->Name() == name)
            result->Add(n);
    return true;
}

std::string TXmlNodes::ReadValue(std::string_view name, std::string_view def) const {
    const TXmlNode* n = Find(name);
    return n ? n->Value() : std::string(def);
}

int32_t TXmlNodes::ReadInteger(std::string_view name, int32_t def) const {
    const TXmlNode* n = Find(name);
    return n ? n->AsInteger(def) : def;
}

// node is always set: the first child of that name, the new child, or nullptr when none exists and
// there is no owner with a document to make one.
bool TXmlNodes::SetValue(TXmlNode*& node, std::string_view name, std::string_view value) {
    node = Find(name);
    if (node) {
        node->SetValue(std::string(value));
        return true;
    }
    if (!FOwnerNode || !FOwnerNode->Document())
        return false;
    node = FOwnerNode->AddChild(std::string(name), std::string(value));
    return node != nullptr;
}

// Note the order: value, then paramValue, then paramName; a new child gets the parameter through
// SetParam.
bool TXmlNodes::SetValueWithParam(TXmlNode*& node, std::string_view nodeName, std::string_view value,
                                  std::string_view paramValue, std::string_view paramName) {
    node = FindWithParam(nodeName, paramName, paramValue);
    if (node) {
        node->SetValue(std::string(value));
        return true;
    }
    if (!FOwnerNode || !FOwnerNode->Document())
        return false;
    node = FOwnerNode->AddChild(std::string(nodeName), std::string(value));
    if (node)
        node->Params().SetParam(paramName, paramValue);
    return node != nullptr;
}

// ---------------------------------------------------------------------------------------------
// TXmlNode

int32_t TXmlNode::AsInteger(int32_t def) const {
    return StrToIntDef(FValue, def);
}

// NewNode registers the node with the document; FChildren.Add then sets its parent when that list
// has an owner node.
TXmlNode* TXmlNode::AddChild(std::string name, std::string value) {
    if (!FDocument)
        return nullptr;
    TXmlNode* node = FDocument->NewNode(std::move(name), std::move(value));
    FChildren.Add(node);
    return node;
}

// ---------------------------------------------------------------------------------------------
// TKZXML

TKZXML::TKZXML() : FAllNodes(nullptr, this, true) {
    Clear();
}

TKZXML::~TKZXML() = default;

void TKZXML::Clear() {
    // The root is forgotten before the pool destroys it, then replaced by a fresh "ROOT"; encoding
    // 1 is what SaveToText writes as ISO-8859-1.
    FRoot = nullptr;
    FAllNodes.Clear();
    FVersion = "1.0";
    FEncoding = 1;
    FRoot = NewNode("ROOT");
}

// The pool builds the node and FAllNodes lists it, tying it to this document.
TXmlNode* TKZXML::NewNode(std::string name, std::string value) {
    TXmlNode* node = FAllNodes.FOwned.Make(this);
    node->FName = std::move(name);
    node->FValue = std::move(value);
    FAllNodes.FItems.push_back(node);
    return node;
}

bool TKZXML::LoadFromFile(const std::string& fileName) {
    std::string data;
    // A missing or unreadable file still resets the document through LoadFromText, which returns
    // false for lack of a declaration.
    if (!FileExists(fileName) || !ReadWholeFile(fileName, data))
        return LoadFromText({});
    return LoadFromText(data);
}

std::string TKZXML::EncodeValue(std::string_view s, bool inAttribute) const {
    std::string out;
    out.reserve(s.size() + 8);
    AppendEncoded(out, s, inAttribute);
    return out;
}

std::string TKZXML::DecodeValue(std::string_view s) const {
    std::string out;
    DecodeInto(out, s);
    return out;
}

void TKZXML::AppendEncoded(std::string& out, std::string_view s, bool inAttribute) const {
    // The reader drops a text that is blank after trimming, so such a value is written
    // entirely as character references.
    if (!inAttribute && !s.empty() && IsBlankText(s)) {
        // Two spaces go out as "&#32;&#32;".
        for (char c : s)
            AppendNumericRef(out, static_cast<unsigned char>(c));
        return;
    }
    // Only with encoding 2 are high bytes written as two-byte UTF-8.
    AppendEscaped(out, s, inAttribute, FEncoding == 2);
}

// For example "&#233;" in a UTF-8 document must give the byte 233; converting afterwards would
// read it as a lead byte and merge it with the next.
void TKZXML::DecodeInto(std::string& out, std::string_view s) const {
    // UTF-8 first: a reference to a byte of 128 or more must not go through the conversion.
    if (FEncoding == 2 && HasHighBytes(s))
        UnescapeInto(out, Utf8ToLatin1(s));
    else
        UnescapeInto(out, s);
}

void TKZXML::ReadTag(TXmlNode* node, std::string_view tagText) {
    // The name ends at the first space, the tokenizer having turned tabs and line breaks in tags
    // into spaces; a tag without one leaves the parameters as they were.
    const size_t blank = tagText.find(' ');
    if (blank == std::string_view::npos) {
        node->FName.assign(tagText);
        return;
    }
    node->FName.assign(tagText.substr(0, blank));
    // Attributes are cut from the raw text and decoded afterwards: a decoded quote inside a
    // value would otherwise end it.
    const std::string_view attributes = tagText.substr(blank + 1);
    TXmlNodeParamList& params = node->FParams;
    params.Clear();
    params.Reserve(static_cast<size_t>(std::count(attributes.begin(), attributes.end(), '=')));
    ForEachAttribute(attributes, [&](std::string_view name, std::string_view value) {
        if (IsBlankText(name))
            return;
        std::string decoded;
        // A value without "&" and, in a UTF-8 document, without high bytes is copied straight.
        if (value.find('&') == std::string_view::npos && (FEncoding != 2 || !HasHighBytes(value)))
            decoded.assign(value);
        else
            DecodeInto(decoded, value);
        params.Add(TXmlNodeParam(std::string(name), std::move(decoded)));
    });
}

bool TKZXML::LoadFromText(std::string_view text) {
    // Clearing first means a text that fails still leaves an empty document with its ROOT node.
    Clear();
    const size_t declStart = FindNoCase(text, "<?XML");
    const size_t declEnd = text.find("?>");
    if (declStart == std::string_view::npos || declEnd == std::string_view::npos)
        return false;

    if (declEnd > declStart + 5) {
        TXmlNodeParamList decl;
        // The declaration text goes through UpperCase, which is why it is matched against
        // "VERSION", "ENCODING", "ISO-8859-1" and "UTF-8"; any other encoding gives 0, which
        // SaveToText writes as ISO-8859-1.
        decl.ParseAttributes(UpperCase(text.substr(declStart + 5, declEnd - declStart - 5)));
        for (const TXmlNodeParam& p : decl) {
            if (p.Name() == "VERSION")
                FVersion = p.Value();
            else if (p.Name() == "ENCODING")
                FEncoding = p.Value() == "ISO-8859-1" ? 1 : p.Value() == "UTF-8" ? 2 : 0;
        }
    }

    const std::string_view body = text.substr(declEnd + 2);
    const size_t tags = static_cast<size_t>(std::count(body.begin(), body.end(), '<'));
    // An element usually has an opening and a closing tag, so half the "<" count estimates the
    // nodes.
    FAllNodes.FOwned.Reserve(tags / 2 + 2);
    FAllNodes.FItems.reserve(tags / 2 + 2);

    TXmlNode* current = nullptr;
    bool haveRoot = false;
    bool done = false;

    auto handleToken = [&](const TTagData& token) {
        // Kind 0 is text: it replaces the current element's value, decoded, and is dropped before
        // the root exists.
        if (token.Kind == 0) {
            if (current)
                DecodeInto(current->FValue, token.Text);
            return;
        }
        std::string_view t = token.Text;
        // The first tag of any form is read into the existing ROOT node rather than a new one.
        if (!haveRoot) {
            ReadTag(FRoot, t);
            current = FRoot;
            haveRoot = true;
            return;
        }
        // A tag ending in "/" is an empty element: a child, never the current node.
        if (t.back() == '/') {
            TXmlNode* node = NewNode({});
            ReadTag(node, t.substr(0, t.size() - 1));
            node->FParent = current;
            current->FChildren.FItems.push_back(node);
        } else if (t.size() == current->FName.size() + 1 && t[0] == '/' && t.substr(1) == current->FName) {
            current = current->FParent;
            done = current == nullptr;
        } else {
            TXmlNode* node = NewNode({});
            ReadTag(node, t);
            node->FParent = current;
            current->FChildren.FItems.push_back(node);
            current = node;
        }
    };

    // Characters below 32 other than tab, CR and LF are dropped; a token that had any dropped
    // (or, inside a tag, a tab or line break turned into a blank) is built in `scratch`,
    // every other token is a view into the text.
    static const auto stopsText = [] {
        // In text, tab, CR and LF are kept; every other control byte stops the scan to be dropped,
        // and '<' stops it for a tag.
        std::array<bool, 256> t{};
        for (int c = 0; c < 32; ++c)
            t[static_cast<size_t>(c)] = c != '\t' && c != '\r' && c != '\n';
        t['<'] = true;
        return t;
    }();
    static const auto stopsTag = [] {
        // In a tag every control byte stops the scan, to become a blank or be dropped, as does
        // ">".
        std::array<bool, 256> t{};
        for (int c = 0; c < 32; ++c)
            t[static_cast<size_t>(c)] = true;
        t['>'] = true;
        return t;
    }();
    auto at = [&](size_t k) { return static_cast<unsigned char>(body[k]); };

    std::string scratch;
    const size_t n = body.size();
    size_t i = 0;
    // Each round reads a text token, then a tag; a token stays a view into body until its first
    // byte to drop or change, after which its bytes are copied into scratch.
    while (i < n && !done) {
        // Text up to the next tag.
        size_t start = i;
        bool dirty = false;
        bool tagFollows = false;
        while (i < n) {
            if (!dirty) {
                i = SkipTo(body, i, stopsText, '<');
            } else {
                while (i < n && !stopsText[at(i)])
                    scratch.push_back(body[i++]);
            }
            if (i >= n)
                break;
            if (body[i] != '<') {
                // A control character that is not taken into account.
                if (!dirty) {
                    scratch.assign(body.substr(start, i - start));
                    dirty = true;
                }
                ++i;
                continue;
            }
            // A CDATA section is added to the text raw, without its markers, and forces the copy
            // into scratch; an unclosed one ends the reading.
            if (n - i >= 9 && body[i + 1] == '!' && SameText(body.substr(i, 9), "<![CDATA[")) {
                if (!dirty) {
                    scratch.assign(body.substr(start, i - start));
                    dirty = true;
                }
                const size_t close = body.find("]]>", i + 9);
                if (close == std::string_view::npos) {
                    i = n;
                    break;
                }
                scratch.append(body.substr(i + 9, close - i - 9));
                i = close + 3;
                continue;
            }
            tagFollows = true;
            break;
        }
        // Text with no tag after it is dropped and ends the reading.
        if (!tagFollows)
            break;
        if (i > start) {
            // handleToken copies what it keeps, so scratch can be reused for the tag right after.
            const std::string_view t = dirty ? std::string_view(scratch) : body.substr(start, i - start);
            // All-blank text, such as indentation between tags, is not handed on.
            if (!IsBlankText(t))
                handleToken({0, t});
            if (done)
                break;
        }

        // The tag, up to ">".
        ++i;
        start = i;
        dirty = false;
        bool closed = false;
        while (i < n) {
            if (!dirty) {
                i = SkipTo(body, i, stopsTag, '>');
            } else {
                while (i < n && !stopsTag[at(i)])
                    scratch.push_back(body[i++]);
            }
            if (i >= n)
                break;
            if (body[i] == '>') {
                closed = true;
                break;
            }
            if (!dirty) {
                scratch.assign(body.substr(start, i - start));
                dirty = true;
            }
            // Inside a tag a tab or line break is a blank; other control characters are dropped.
            if (body[i] == '\t' || body[i] == '\r' || body[i] == '\n')
                scratch.push_back(' ');
            ++i;
        }
        // A tag without ">" ends the reading; the tree built so far stays.
        if (!closed)
            break;
        const std::string_view t = dirty ? std::string_view(scratch) : body.substr(start, i - start);
        if (!IsBlankText(t))
            handleToken({1, t});
        ++i;
    }
    // True once a root tag was read, even if the root was never closed.
    return haveRoot;
}

void TKZXML::WriteNode(std::string& out, const TXmlNode* root) const {
    // Iterative, so that a deeply nested document cannot exhaust the stack.
    struct TFrame {
        // Name is the name actually written ("ROOT" for a root whose own is unwritable); Next
        // indexes the child to visit next.
        const TXmlNode* Node;
        std::string_view Name;
        size_t Next;
    };
    std::vector<TFrame> stack;

    auto open = [&](const TXmlNode* node, std::string_view name) {
        out.push_back('<');
        out.append(name);
        // Attributes whose names the reader would cut differently are left out; values escape
        // quotes as "&quot;".
        for (const TXmlNodeParam& p : node->Params()) {
            if (!IsWritableParamName(p.Name()))
                continue;
            out.push_back(' ');
            out.append(p.Name());
            out.append("=\"");
            AppendEncoded(out, p.Value(), true);
            out.push_back('"');
        }
        out.push_back('>');
        stack.push_back({node, name, 0});
    };

    open(root, IsWritableName(root->Name(), nullptr) ? std::string_view(root->Name()) : "ROOT");
    while (!stack.empty()) {
        // top refers into stack, which open may reallocate, so it is not used after open and is
        // fetched again each round.
        TFrame& top = stack.back();
        const TXmlNodes& children = top.Node->Children();
        if (top.Next < static_cast<size_t>(children.Count())) {
            const TXmlNode* child = children.Items(static_cast<int>(top.Next++));
            const std::string_view parentName = top.Name;
            // A name the reader would take differently is left out with its element.
            if (IsWritableName(child->Name(), &parentName))
                open(child, child->Name());
            continue;
        }
        // After all children the element's text is written once, then its closing tag; a
        // blank-only value goes out as references so the reader keeps it.
        AppendEncoded(out, top.Node->Value(), false);
        out.append("</");
        out.append(top.Name);
        out.push_back('>');
        stack.pop_back();
    }
}

std::string TKZXML::SaveToText() const {
    std::string out;
    out.reserve(4096);
    out.append("<?xml version=\"");
    // The declaration is read without unescaping, so a quote or ">" could not come back.
    for (char c : FVersion)
        if (c != '"' && c != '>')
            out.push_back(c);
    out.append("\" encoding=\"");
    // Only encoding 2 is written as UTF-8; 1 and 0 both go out as ISO-8859-1.
    out.append(FEncoding == 2 ? "UTF-8" : "ISO-8859-1");
    out.append("\"?>");
    WriteNode(out, FRoot);
    return out;
}

bool TKZXML::SaveToFile(const std::string& fileName, mode_t mode) {
    // The text is built before taking FLock, which guards only the file write.
    const std::string text = SaveToText();
    std::lock_guard<TCriticalSection> guard(FLock);
    return WriteFileAtomic(fileName, text, mode);
}
