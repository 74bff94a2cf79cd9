#pragma once
// The counted UTF-16 string form of the module's plain entry points: the characters, a 32-bit
// length in bytes stored just before them and a terminating 0 character. A value of this
// class owns one such string; `data()` is the pointer a host passes.

#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>

namespace kv {

class CountedString {
public:
    CountedString() : CountedString(QString()) {}
    explicit CountedString(const QString& text) {
        const auto bytes = std::int32_t(text.size() * 2);
        // int32 length + characters + terminator, kept in 4-byte units so the length is aligned.
        m_buffer = std::make_unique<std::int32_t[]>(1 + (std::size_t(bytes) + 2 + 3) / 4);
        m_buffer[0] = bytes;
        std::memcpy(m_buffer.get() + 1, text.utf16(), std::size_t(bytes));
        reinterpret_cast<char16_t*>(m_buffer.get() + 1)[text.size()] = 0;
    }
    const char16_t* data() const { return reinterpret_cast<const char16_t*>(m_buffer.get() + 1); }

    // Reads a counted string; a null pointer is the empty text. A negative length reads empty.
    static QString toQString(const char16_t* s) {
        if (!s) return {};
        std::int32_t bytes = 0;
        std::memcpy(&bytes, reinterpret_cast<const char*>(s) - sizeof bytes, sizeof bytes);
        if (bytes <= 0) return {};
        return QString::fromUtf16(s, bytes / 2);
    }

private:
    std::unique_ptr<std::int32_t[]> m_buffer;
};

} // namespace kv
