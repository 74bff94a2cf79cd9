#pragma once
// The parsed text of an OpenAPI description (YAML or JSON), read-only once built. Every node
// lives in a few flat arrays, about the size of the text itself: a YAML library's own node tree
// costs tens of times the text, and its map lookups compare every key as text. Maps keep the
// order the text gives and their keys are interned, so a lookup compares numbers; a large map
// is indexed the first time it is searched. An alias shares the node of its anchor (nothing is
// copied, so a document of repeated aliases stays the size of its text).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv::openapi {

class Document;

// A node of the document, or none (Missing). Cheap to copy; valid while its document lives.
class Value {
public:
    enum class Kind : std::uint8_t { Missing, Null, Scalar, Sequence, Map };

    Value() = default;
    Kind kind() const;
    bool isMap() const { return kind() == Kind::Map; }
    bool isSequence() const { return kind() == Kind::Sequence; }
    bool isScalar() const { return kind() == Kind::Scalar; }
    // Neither missing nor null: what the document gives a meaning.
    bool present() const { return kind() != Kind::Missing && kind() != Kind::Null; }

    std::string_view scalar() const; // a scalar's text; empty for anything else
    QString text() const { const std::string_view s = scalar(); return QString::fromUtf8(s.data(), qsizetype(s.size())); }

    Value operator[](std::string_view key) const; // a map's member; Missing otherwise
    std::size_t size() const;                      // members of a map, items of a sequence
    Value item(std::size_t i) const;               // a sequence's item
    std::string_view keyAt(std::size_t i) const;   // a map's i-th member name
    Value valueAt(std::size_t i) const;            // and its value

    std::uint32_t id() const { return m_index; } // the node's identity (aliases share it)
    bool operator==(const Value& o) const { return m_doc == o.m_doc && m_index == o.m_index; }

private:
    friend class Document;
    Value(const Document* d, std::uint32_t i) : m_doc(d), m_index(i) {}
    const Document* m_doc = nullptr;
    std::uint32_t m_index = 0;
};

class Document {
public:
    // Reads the first document of the text: JSON (a text that starts with '{' or '[') with a
    // reader of its own, YAML otherwise and when the JSON reader stops at what only YAML's
    // flow style has. Throws kv::Error with the line and column, in Spanish, when the text is
    // neither, or holds what a description cannot (a key that is not text, an alias inside
    // its own anchor).
    explicit Document(const QByteArray& text);
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Value root() const { return Value(this, m_root); }
    // Bytes held by the nodes (for the benchmark's account of memory).
    std::size_t footprint() const;

private:
    friend class Value;
    friend class Builder;
    struct Node {
        std::uint32_t a = 0;     // scalar: offset in m_text; map, sequence: offset in m_children
        std::uint32_t n : 29 = 0; // scalar: length; map: members; sequence: items
        std::uint32_t kind : 3 = 0;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // A growing array kept in blocks: growing never copies what is there (a vector's doubling
    // would hold the old and the new copy at once, and up to twice the room it needs).
    template <class T> class Blocks {
    public:
        static constexpr std::size_t kShift = 12;
        static constexpr std::size_t kBlock = std::size_t(1) << kShift;
        std::size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        T& operator[](std::size_t i) { return m_blocks[i >> kShift][i & (kBlock - 1)]; }
        const T& operator[](std::size_t i) const { return m_blocks[i >> kShift][i & (kBlock - 1)]; }
        void push_back(const T& v) {
            if ((m_size & (kBlock - 1)) == 0 && (m_size >> kShift) == m_blocks.size())
                m_blocks.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
            (*this)[m_size++] = v;
        }
        void clear() {
            m_blocks.clear();
            m_size = 0;
        }
        std::size_t footprint() const { return m_blocks.size() * kBlock * sizeof(T); }

    private:
        std::vector<std::unique_ptr<T[]>> m_blocks;
        std::size_t m_size = 0;
    };

    void clear();
    std::uint32_t keyId(std::string_view key) const; // UINT32_MAX when no map has the key
    std::uint32_t lookup(std::uint32_t map, std::uint32_t key) const;

    Blocks<Node> m_nodes;
    Blocks<std::uint32_t> m_children; // map: key id, value node; sequence: item nodes
    std::string m_text;               // scalars' text, one after the other (room for the whole text
                                      // is asked for at once: pages never written cost nothing)
    std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> m_keyIds;
    std::vector<const std::string*> m_keys; // key id -> its text (nodes of m_keyIds are stable)
    std::uint32_t m_root = 0;
    // Members of the maps searched so far that have many of them: (map << 32 | key) -> value.
    mutable std::unordered_map<std::uint64_t, std::uint32_t> m_index;
    mutable std::unordered_set<std::uint32_t> m_indexed;
};

} // namespace kv::openapi
