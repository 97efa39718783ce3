#pragma once
// The program's own XML document: it reads the subset it writes itself (a declaration, then
// nested elements with quoted attributes and text, optionally CDATA) and writes a document
// back on a single line. Used for the settings file, the language files and the buddy store.
//
// Every node of a document is owned by the document's AllNodes list; child lists only refer
// to nodes. Nodes are never freed one by one: they live until Clear or the document's end.
#include "platform/SyncObjects.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class TKZXML;
class TXmlNode;

// Escapes "&", "<" and ">", and every byte below 32 as a numeric reference "&#N;", so that
// line breaks and tabs survive the reader. inAttribute also escapes the double quote, which
// would otherwise end the quoted attribute value.
std::string XmlEscape(std::string_view s, bool inAttribute = false);
// One pass: "&lt;" "&gt;" "&amp;" "&quot;" "&#N;" and "&#xH;" (up to 255); any other "&"
// sequence stays as it stands.
std::string XmlUnescape(std::string_view s);

// The Latin-1 range only: a byte of 128 or more becomes two bytes and back.
std::string Latin1ToUtf8(std::string_view s);
std::string Utf8ToLatin1(std::string_view s);

class TXmlNodeParam {
public:
    TXmlNodeParam() = default;
    TXmlNodeParam(std::string name, std::string value) : FName(std::move(name)), FValue(std::move(value)) {}

    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    const std::string& Value() const { return FValue; }
    void SetValue(std::string value) { FValue = std::move(value); }

    int32_t AsInteger(int32_t def) const;
    // Above 0 when read as a number; a value that is not a number counts as 1 for a default
    // of true and as 0 for a default of false.
    bool AsBoolean(bool def) const;

private:
    std::string FName;
    std::string FValue;
};

// The attributes of one element, in file order (duplicates kept). Items() pointers stay
// valid until the list changes.
class TXmlNodeParamList {
public:
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TXmlNodeParam* Items(int index);
    const TXmlNodeParam* Items(int index) const;
    void Add(TXmlNodeParam param) { FItems.push_back(std::move(param)); }
    // -1 when the name is empty after trimming.
    int AddParam(std::string_view name, std::string_view value);
    // Replaces the value of the first attribute of that exact name, else adds one; -1 for an
    // empty name.
    int SetParam(std::string_view name, std::string_view value);
    int IndexOf(std::string_view name) const;
    void Reserve(size_t count) { FItems.reserve(count); }
    // Reads name="value" pairs: the name runs back from each "=" to the last blank, the
    // character after the "=" is the quote, and the value runs to the next such quote.
    // Values are taken as they stand (not unescaped). Clears the list first.
    void ParseAttributes(std::string_view text);

    // Conveniences for readers of the program's files.
    const TXmlNodeParam* Find(std::string_view name) const;
    bool Exists(std::string_view name) const { return IndexOf(name) >= 0; }
    std::string ReadValue(std::string_view name, std::string_view def = {}) const;
    int32_t ReadInteger(std::string_view name, int32_t def) const;
    bool ReadBoolean(std::string_view name, bool def) const;

    std::vector<TXmlNodeParam>::const_iterator begin() const { return FItems.begin(); }
    std::vector<TXmlNodeParam>::const_iterator end() const { return FItems.end(); }

private:
    std::vector<TXmlNodeParam> FItems;
};

// An ordered list of node references. Only the document's AllNodes owns its nodes.
class TXmlNodes {
public:
    // A result list for FindAll: no owner node, owns nothing.
    TXmlNodes() = default;
    TXmlNodes(TXmlNode* ownerNode, TKZXML* document, bool ownsNodes);
    TXmlNodes(const TXmlNodes&) = delete;
    TXmlNodes& operator=(const TXmlNodes&) = delete;

    TXmlNode* OwnerNode() const { return FOwnerNode; }
    bool OwnsNodes() const { return FOwnsNodes; }

    // Appends a node of the same document (a node of another document, or none, is ignored)
    // and makes the owner node its parent.
    void Add(TXmlNode* node);
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    TXmlNode* Items(int index) const;

    bool Exists(std::string_view name) const { return Find(name) != nullptr; }
    TXmlNode* Find(std::string_view name) const;
    TXmlNode* FindWithParam(std::string_view nodeName, std::string_view paramName,
                            std::string_view paramValue) const;
    bool FindAll(std::string_view name, TXmlNodes* result) const;
    std::string ReadValue(std::string_view name, std::string_view def = {}) const;
    int32_t ReadInteger(std::string_view name, int32_t def) const;
    bool SetValue(TXmlNode*& node, std::string_view name, std::string_view value);
    bool SetValueWithParam(TXmlNode*& node, std::string_view nodeName, std::string_view value,
                           std::string_view paramValue, std::string_view paramName);

    std::vector<TXmlNode*>::const_iterator begin() const { return FItems.begin(); }
    std::vector<TXmlNode*>::const_iterator end() const { return FItems.end(); }

private:
    friend class TKZXML;
    // The storage of AllNodes: nodes are made in blocks of many, which a large document needs
    // far fewer allocations for than one per node, and never move.
    class TPool {
    public:
        TPool();
        TPool(const TPool&) = delete;
        TPool& operator=(const TPool&) = delete;
        ~TPool();
        TXmlNode* Make(TKZXML* document);
        static constexpr size_t MaxBlock = 4096;
        // Room for count more nodes (up to MaxBlock) in one block.
        void Reserve(size_t count);
        void Clear();

    private:
        struct TBlock;
        std::vector<std::unique_ptr<TBlock>> FBlocks;
    };

    TXmlNode* FOwnerNode = nullptr;
    TKZXML* FDocument = nullptr;
    bool FOwnsNodes = false;
    std::vector<TXmlNode*> FItems;
    TPool FOwned; // AllNodes only
};

class TXmlNode {
public:
    // Nodes are made by TKZXML::NewNode or TXmlNode::AddChild, which give them to the document.
    explicit TXmlNode(TKZXML* document) : FDocument(document), FChildren(this, document, false) {}
    TXmlNode(const TXmlNode&) = delete;
    TXmlNode& operator=(const TXmlNode&) = delete;

    TKZXML* Document() const { return FDocument; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    const std::string& Value() const { return FValue; }
    void SetValue(std::string value) { FValue = std::move(value); }
    TXmlNodeParamList& Params() { return FParams; }
    const TXmlNodeParamList& Params() const { return FParams; }
    TXmlNode* Parent() const { return FParent; }
    void SetParent(TXmlNode* parent) { FParent = parent; }
    TXmlNodes& Children() { return FChildren; }
    const TXmlNodes& Children() const { return FChildren; }

    int32_t AsInteger(int32_t def) const;
    // A new node of this node's document, appended to the children.
    TXmlNode* AddChild(std::string name, std::string value = {});

private:
    friend class TKZXML;
    TKZXML* FDocument;
    std::string FName;
    std::string FValue;
    TXmlNodeParamList FParams;
    TXmlNode* FParent = nullptr;
    TXmlNodes FChildren;
};

// Used while reading: one piece of the body, a text (Kind 0) or the inside of a tag (Kind 1).
// Text refers into the text being read or the reader's scratch buffer.
struct TTagData {
    uint8_t Kind = 0;
    std::string_view Text;
};

class TKZXML {
public:
    TKZXML();
    ~TKZXML();
    TKZXML(const TKZXML&) = delete;
    TKZXML& operator=(const TKZXML&) = delete;

    const std::string& Version() const { return FVersion; }
    void SetVersion(std::string version) { FVersion = std::move(version); }
    // 1 "ISO-8859-1", 2 "UTF-8", 0 any other name read from a file.
    uint8_t Encoding() const { return FEncoding; }
    void SetEncoding(uint8_t encoding) { FEncoding = encoding; }
    TXmlNode* Root() const { return FRoot; }
    TXmlNodes& AllNodes() { return FAllNodes; }
    const TXmlNodes& AllNodes() const { return FAllNodes; }
    // Held while the file is written, so that two saves of one document never interleave.
    TCriticalSection& Lock() { return FLock; }

    // Frees every node and starts again with an empty root named "ROOT".
    void Clear();
    // A node owned by this document, not yet in any child list.
    TXmlNode* NewNode(std::string name, std::string value = {});

    // False (and a cleared document) when the file is missing or unreadable.
    bool LoadFromFile(const std::string& fileName);
    bool LoadFromText(std::string_view text);
    std::string SaveToText() const;
    // Writes through a temporary file renamed over the old one, holding Lock.
    bool SaveToFile(const std::string& fileName, mode_t mode = 0644);

    // The text of a value as the file holds it, and back. inAttribute escapes the quote.
    std::string EncodeValue(std::string_view s, bool inAttribute = false) const;
    std::string DecodeValue(std::string_view s) const;

private:
    void DecodeInto(std::string& out, std::string_view s) const;
    void AppendEncoded(std::string& out, std::string_view s, bool inAttribute) const;
    void ReadTag(TXmlNode* node, std::string_view tagText);
    void WriteNode(std::string& out, const TXmlNode* root) const;

    std::string FVersion;
    uint8_t FEncoding = 1;
    TXmlNode* FRoot = nullptr;
    TXmlNodes FAllNodes;
    TCriticalSection FLock;
};
