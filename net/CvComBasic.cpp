#include "net/CvComBasic.h"

#include "net/CvStrTools.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

namespace {

inline unsigned char FoldCase(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

bool SameFolded(const char* a, const char* b, size_t n) {
    if (n == 0 || std::memcmp(a, b, n) == 0)
        return true;
    for (size_t i = 0; i < n; ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

constexpr uint64_t kByteOnes = 0x0101010101010101ull;
constexpr uint64_t kByteHighs = 0x8080808080808080ull;

// High bit set in the lowest byte of w equal to c (bits above the lowest match may be spurious).
inline uint64_t ByteMatches(uint64_t w, char c) {
    const uint64_t x = w ^ (kByteOnes * static_cast<unsigned char>(c));
    return (x - kByteOnes) & ~x & kByteHighs;
}

// Position of the first byte at or after from that is a or b; n when there is none. Eight
// bytes at a time: tag names and most values are a few bytes long, too short for memchr.
size_t FindEither(const char* s, size_t n, size_t from, char a, char b) {
    size_t i = from;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, s + i, sizeof w);
            const uint64_t m = ByteMatches(w, a) | ByteMatches(w, b);
            if (m != 0)
                return i + static_cast<size_t>(std::countr_zero(m)) / 8;
        }
    }
    for (; i < n; ++i)
        if (s[i] == a || s[i] == b)
            return i;
    return n;
}

// First occurrence of "<" + prefix + name + ">", letter case ignored; prefix is "" or "/".
size_t FindTag(std::string_view text, std::string_view prefix, std::string_view name) {
    const size_t len = 2 + prefix.size() + name.size();
    if (len > text.size())
        return std::string_view::npos;
    const size_t last = text.size() - len;
    for (size_t p = text.find('<'); p != std::string_view::npos && p <= last; p = text.find('<', p + 1)) {
        const char* t = text.data() + p + 1;
        if (SameFolded(t, prefix.data(), prefix.size()) &&
            SameFolded(t + prefix.size(), name.data(), name.size()) && t[len - 2] == '>')
            return p;
    }
    return std::string_view::npos;
}

} // namespace

bool FindTaggedValue(std::string_view text, std::string_view name, TCvTagMatch& match) {
    const size_t open = FindTag(text, "", name);
    if (open == std::string_view::npos)
        return false;
    const size_t close = FindTag(text, "/", name);
    if (close == std::string_view::npos || close < open + name.size() + 2)
        return false;
    match.Open = open;
    match.ValueBegin = open + name.size() + 2;
    match.ValueEnd = close;
    match.CloseEnd = close + name.size() + 3;
    return true;
}

std::string TCvComBasic::ExtractTag(std::string& text, std::string_view tag, const std::string& def) {
    TCvTagMatch m;
    if (!FindTaggedValue(text, tag, m))
        return def;
    std::string value = text.substr(m.ValueBegin, m.ValueEnd - m.ValueBegin);
    text.erase(m.Open, m.CloseEnd - m.Open);
    return value;
}

// Reading every value of a contact list (thousands of names) by searching the text each time
// costs a pass over the whole line per value. The index maps each tag name, letter case folded,
// to the first position of its opening and of its closing tag, built in one pass; it answers
// exactly as FindTaggedValue does for every name without "<" or ">".
class TCvComStream::TTagIndex {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    explicit TTagIndex(std::string_view text) : FText(text) { Build(); }

    // Positions of the first "<name>" and the first "</name>"; kNone when absent.
    void Lookup(std::string_view name, uint32_t& open, uint32_t& close) const {
        const TEntry* e = FindEntry(name);
        close = e ? e->Close : kNone;
        if (!name.empty() && name[0] == '/') {
            // "</x>" opens the name "/x" and closes the name "x".
            const TEntry* base = FindEntry(name.substr(1));
            open = base ? base->Close : kNone;
        } else {
            open = e ? e->Open : kNone;
        }
    }

private:
    struct TEntry {
        uint32_t KeyPos;
        uint32_t KeyLen;
        uint32_t Open;
        uint32_t Close;
    };

    // The hash works on eight bytes at a time with bit 5 of every byte set, so that it is the
    // same for any letter case (the exact comparison follows on a hash match). Keys in the text
    // are loaded as whole words where the text allows it, lookup names byte by byte.
    static constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull;
    static constexpr uint64_t kMul = 0xBF58476D1CE4E5B9ull;
    static constexpr uint64_t kCaseBits = 0x2020202020202020ull;
    static constexpr bool kLittleEndian = std::endian::native == std::endian::little;

    static uint64_t Mix(uint64_t h, uint64_t word) { return (h ^ (word | kCaseBits)) * kMul; }
    static uint32_t Finish(uint64_t h, size_t len) {
        h = (h ^ len) * kMul;
        return static_cast<uint32_t>(h >> 32);
    }
    static uint64_t LoadBytes(const char* p, size_t n) {
        uint64_t w = 0;
        for (size_t i = 0; i < n; ++i)
            w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        return w;
    }
    static uint64_t LoadWord(const char* p) {
        if constexpr (kLittleEndian) {
            uint64_t w;
            std::memcpy(&w, p, sizeof w);
            return w;
        } else {
            return LoadBytes(p, 8);
        }
    }

    static uint32_t HashName(std::string_view name) {
        uint64_t h = kSeed;
        size_t i = 0;
        for (; i + 8 <= name.size(); i += 8)
            h = Mix(h, LoadWord(name.data() + i));
        if (i < name.size())
            h = Mix(h, LoadBytes(name.data() + i, name.size() - i));
        return Finish(h, name.size());
    }

    uint32_t HashKey(size_t pos, size_t len) const {
        const char* p = FText.data() + pos;
        uint64_t h = kSeed;
        size_t i = 0;
        for (; i + 8 <= len; i += 8)
            h = Mix(h, LoadWord(p + i));
        const size_t rest = len - i;
        if (rest != 0) {
            if (pos + i + 8 <= FText.size())
                h = Mix(h, LoadWord(p + i) & ((uint64_t(1) << (8 * rest)) - 1));
            else
                h = Mix(h, LoadBytes(p + i, rest));
        }
        return Finish(h, len);
    }

    bool IsKey(const TEntry& e, std::string_view name) const {
        return e.KeyLen == name.size() && SameFolded(FText.data() + e.KeyPos, name.data(), name.size());
    }

    // Reply handlers read the values in the order they stand in the text, and every name has
    // exactly one entry, so the entry after the last one found is tried before hashing.
    const TEntry* FindEntry(std::string_view name) const {
        if (FHint < FEntries.size() && IsKey(FEntries[FHint], name))
            return &FEntries[FHint++];
        const TEntry* e = FindHashed(name);
        if (e)
            FHint = static_cast<size_t>(e - FEntries.data()) + 1;
        return e;
    }

    // Slots hold the hash in the high half and the entry number plus one in the low half.
    const TEntry* FindHashed(std::string_view name) const {
        const uint32_t hash = HashName(name);
        for (size_t slot = hash & FMask;; slot = (slot + 1) & FMask) {
            const uint64_t s = FSlots[slot];
            if (s == 0)
                return nullptr;
            if (static_cast<uint32_t>(s >> 32) != hash)
                continue;
            const TEntry& e = FEntries[static_cast<uint32_t>(s) - 1];
            if (IsKey(e, name))
                return &e;
        }
    }

    void Record(uint32_t tagPos, uint32_t keyPos, uint32_t keyLen, bool closing) {
        // A closing tag nearly always closes the name opened just before it.
        if (closing && !FEntries.empty() && IsKey(FEntries.back(), FText.substr(keyPos, keyLen))) {
            if (FEntries.back().Close == kNone)
                FEntries.back().Close = tagPos;
            return;
        }
        const uint32_t hash = HashKey(keyPos, keyLen);
        size_t slot = hash & FMask;
        for (;; slot = (slot + 1) & FMask) {
            const uint64_t s = FSlots[slot];
            if (s == 0)
                break;
            if (static_cast<uint32_t>(s >> 32) != hash)
                continue;
            TEntry& e = FEntries[static_cast<uint32_t>(s) - 1];
            if (e.KeyLen == keyLen && SameFolded(FText.data() + e.KeyPos, FText.data() + keyPos, keyLen)) {
                uint32_t& pos = closing ? e.Close : e.Open;
                if (pos == kNone)
                    pos = tagPos;
                return;
            }
        }
        FEntries.push_back(TEntry{keyPos, keyLen, closing ? kNone : tagPos, closing ? tagPos : kNone});
        FSlots[slot] = (static_cast<uint64_t>(hash) << 32) | FEntries.size();
        if (FEntries.size() * 2 > FSlots.size())
            Grow();
    }

    void Grow() {
        std::vector<uint64_t> old(FSlots.size() * 2, 0);
        old.swap(FSlots);
        FMask = FSlots.size() - 1;
        for (const uint64_t s : old) {
            if (s == 0)
                continue;
            size_t slot = static_cast<uint32_t>(s >> 32) & FMask;
            while (FSlots[slot] != 0)
                slot = (slot + 1) & FMask;
            FSlots[slot] = s;
        }
    }

    void Build() {
        const char* s = FText.data();
        const size_t n = FText.size();
        size_t capacity = 64;
        while (capacity < n / 16)
            capacity *= 2;
        FSlots.assign(capacity, 0);
        FMask = capacity - 1;
        FEntries.reserve(capacity / 2);

        size_t p = FindEither(s, n, 0, '<', '<');
        while (p < n) {
            // Only "<" followed by a name free of "<" and ">" and then ">" is a tag.
            const size_t i = FindEither(s, n, p + 1, '<', '>');
            if (i >= n)
                break;
            if (s[i] == '<') {
                p = i;
                continue;
            }
            const bool closing = i > p + 1 && s[p + 1] == '/';
            const size_t key = p + (closing ? 2 : 1);
            Record(static_cast<uint32_t>(p), static_cast<uint32_t>(key), static_cast<uint32_t>(i - key),
                   closing);
            p = FindEither(s, n, i + 1, '<', '<');
        }
    }

    std::string_view FText;
    std::vector<TEntry> FEntries; // in order of first appearance
    std::vector<uint64_t> FSlots;
    size_t FMask = 0;
    mutable size_t FHint = 0; // the entry after the last one looked up
};

TCvComStream::TCvComStream() = default;
TCvComStream::~TCvComStream() = default;

TCvComStream::TCvComStream(const TCvComStream& other)
    : FText(other.FText), FIndexThreshold(other.FIndexThreshold) {}

TCvComStream& TCvComStream::operator=(const TCvComStream& other) {
    if (this != &other) {
        FText = other.FText;
        FIndexThreshold = other.FIndexThreshold;
        Invalidate();
    }
    return *this;
}

void TCvComStream::Invalidate() {
    FIndex.reset();
}

void TCvComStream::SetText(std::string text) {
    FText = std::move(text);
    Invalidate();
}

void TCvComStream::WriteString(std::string_view name, std::string_view value) {
    const std::string upper = UpperCase(name);
    FText += '<';
    FText += upper;
    FText += '>';
    FText += EscapeWireText(value);
    FText += "</";
    FText += upper;
    FText += '>';
    Invalidate();
}

void TCvComStream::WriteInteger(std::string_view name, int64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    WriteString(name, std::string_view(buf, r.ptr - buf));
}

void TCvComStream::WriteFloat(std::string_view name, double value) {
    // Fifteen significant digits, exponent as "E" with its sign only when negative ("1E20",
    // "1.5E-7"); independent of the locale, since the server always reads a dot.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    const std::string_view raw(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = raw.find('e');
    std::string text = UpperCase(raw.substr(0, e));
    if (e != std::string_view::npos) {
        std::string_view exponent = raw.substr(e + 1);
        text += 'E';
        if (exponent.front() == '-')
            text += '-';
        if (exponent.front() == '-' || exponent.front() == '+')
            exponent.remove_prefix(1);
        while (exponent.size() > 1 && exponent.front() == '0')
            exponent.remove_prefix(1);
        text += exponent;
    }
    WriteString(name, text);
}

bool TCvComStream::Find(std::string_view name, std::string_view& value) const {
    bool indexable = FText.size() >= FIndexThreshold && FText.size() < TTagIndex::kNone;
    for (size_t i = 0; indexable && i < name.size(); ++i)
        indexable = name[i] != '<' && name[i] != '>';
    if (!indexable) {
        TCvTagMatch m;
        if (!FindTaggedValue(FText, name, m))
            return false;
        value = std::string_view(FText).substr(m.ValueBegin, m.ValueEnd - m.ValueBegin);
        return true;
    }
    if (!FIndex)
        FIndex = std::make_unique<TTagIndex>(FText);
    uint32_t open, close;
    FIndex->Lookup(name, open, close);
    if (open == TTagIndex::kNone || close == TTagIndex::kNone || close < open + name.size() + 2)
        return false;
    const size_t begin = open + name.size() + 2;
    value = std::string_view(FText).substr(begin, close - begin);
    return true;
}

std::string TCvComStream::ReadString(std::string_view name, const std::string& def) const {
    std::string_view value;
    return Find(name, value) ? std::string(value) : def;
}

std::string TCvComStream::ReadText(std::string_view name, const std::string& def) const {
    std::string_view value;
    return Find(name, value) ? UnescapeWireText(value) : def;
}

int32_t TCvComStream::ReadInteger(std::string_view name, int32_t def) const {
    std::string_view value;
    if (!Find(name, value))
        return def;
    // Plain decimals of up to nine digits, nearly every value of a contact list, are read here;
    // everything else goes through the general conversion.
    const bool negative = !value.empty() && value[0] == '-';
    const std::string_view digits = value.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 9)
        return StrToIntDef(value, def);
    int32_t result = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return StrToIntDef(value, def);
        result = result * 10 + (c - '0');
    }
    return negative ? -result : result;
}
