/*
 * Undoes the content codings of a reply body held in memory, with zlib, brotli and zstd.
 * decodeContent reads the coding list, reverses it and passes the output of each decoder to the
 * next. The decoders share one pattern: they fill a fixed buffer, append it under the size limit
 * and throw Failure when the data is damaged, cut short or too large. That exception stays inside
 * this code, as decodeContent turns it into an empty result with an error text and a flag.
 */
#include "platform/net/ContentDecoding.h"

#include <QByteArrayList>
#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>

namespace kv {
namespace {

// Size of the output buffer each decoder keeps on the stack, and so the most it unpacks between
// two checks of the limit.
constexpr qsizetype kChunk = 64 * 1024;

struct Failure {
    QString text;
    bool tooLarge = false;
};

QString incomplete() { return QStringLiteral("el contenido comprimido llegó incompleto"); }
QString damaged() { return QStringLiteral("el contenido comprimido está dañado"); }
QString tooLarge(qint64 max) {
    return QStringLiteral("el contenido descomprimido supera el límite de %1 bytes").arg(max);
}

// The check comes before the append, so the result never grows past max; reaching it exactly is
// allowed. A max of 0 or less means no limit.
void appendBounded(QByteArray& out, const char* data, qsizetype n, qint64 max) {
    if (max > 0 && out.size() + n > max) throw Failure{tooLarge(max), true};
    out.append(data, n);
}

// zlib streams: gzip (one or more members) or deflate (zlib wrapper, or raw as some servers send).
QByteArray inflateAll(const QByteArray& in, bool gzip, qint64 max) {
    QByteArray out;
    qsizetype at = 0;
    bool raw = false;
    bool firstTry = true;
    while (true) {
        z_stream z{};
        // Adding 16 makes zlib expect a gzip header, a negative value means raw deflate with no
        // header, and the plain value expects the zlib wrapper.
        const int bits = gzip ? 16 + MAX_WBITS : (raw ? -MAX_WBITS : MAX_WBITS);
        if (inflateInit2(&z, bits) != Z_OK) throw Failure{QStringLiteral("memoria insuficiente")};
        // Frees the zlib state on each way out of this pass: the return, a throw, the retry as raw
        // deflate and the move to the next gzip member.
        std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData() + at));
        z.avail_in = uInt(in.size() - at);
        char buf[kChunk];
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            rc = inflate(&z, Z_NO_FLUSH);
            // The switch to raw deflate is made only once and only before any output, so damage
            // later in a stream is reported and not decoded again in another format.
            if (rc == Z_DATA_ERROR && !gzip && firstTry && z.total_out == 0 && !raw) break; // try raw deflate
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) throw Failure{damaged()};
            appendBounded(out, buf, qsizetype(sizeof buf - z.avail_out), max);
            // All the input was handed over at once, so running out of it before the stream ends
            // means the body was cut. A full buffer is no such sign, since zlib may still hold
            // output, and the loop goes round again.
            if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) throw Failure{incomplete()};
        }
        if (rc != Z_STREAM_END) {
            raw = true;
            firstTry = false;
            continue;
        }
        firstTry = false;
        // avail_in counts the unread bytes up to the end of the body, so this is the offset of the
        // next member: with 100 bytes and 40 unread, it starts at 60.
        at = in.size() - qsizetype(z.avail_in);
        if (at >= in.size()) return out;
        // A gzip body may hold several members one after the other; anything else after the
        // end of the stream is not part of it.
        if (!gzip) throw Failure{damaged()};
    }
}

QByteArray unbrotli(const QByteArray& in, qint64 max) {
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> st(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!st) throw Failure{QStringLiteral("memoria insuficiente")};
    QByteArray out;
    size_t availIn = size_t(in.size());
    const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(in.constData());
    uint8_t buf[kChunk];
    while (true) {
        size_t availOut = sizeof buf;
        uint8_t* nextOut = buf;
        // The decoder advances nextIn and lowers availIn itself, so each pass resumes where the
        // last one stopped. A result asking for more output matches none of the tests below and
        // loops with an emptied buffer.
        const BrotliDecoderResult rc =
            BrotliDecoderDecompressStream(st.get(), &availIn, &nextIn, &availOut, &nextOut, nullptr);
        appendBounded(out, reinterpret_cast<const char*>(buf), qsizetype(sizeof buf - availOut), max);
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes left after the end of the brotli stream are refused, not ignored.
            if (availIn != 0) throw Failure{damaged()};
            return out;
        }
        if (rc == BROTLI_DECODER_RESULT_ERROR) throw Failure{damaged()};
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) throw Failure{incomplete()};
    }
}

QByteArray unzstd(const QByteArray& in, qint64 max) {
    std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> st(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!st) throw Failure{QStringLiteral("memoria insuficiente")};
    QByteArray out;
    // The position inside input carries over between calls, while the output buffer starts afresh
    // on each pass.
    ZSTD_inBuffer input{in.constData(), size_t(in.size()), 0};
    char buf[kChunk];
    while (true) {
        ZSTD_outBuffer output{buf, sizeof buf, 0};
        const size_t left = ZSTD_decompressStream(st.get(), &output, &input);
        if (ZSTD_isError(left)) throw Failure{damaged()};
        appendBounded(out, buf, qsizetype(output.pos), max);
        // All input read and the decoder's output not cut by the buffer: 0 means the last
        // frame ended (several frames may follow one another).
        if (input.pos == input.size && output.pos < output.size) {
            if (left != 0) throw Failure{incomplete()};
            break;
        }
    }
    return out;
}

} // namespace

// In the order libcurl offers them, so that a command line with curl --compressed sends the same header.
QByteArray offeredContentEncodings() { return QByteArrayLiteral("deflate, gzip, br, zstd"); }

// Returns the body unchanged when no coding applies, and then maxBytes is not checked. With
// several codings the limit holds for the output of each step, not only the last.
std::optional<QByteArray> decodeContent(const QByteArray& body, const QByteArray& contentEncoding, qint64 maxBytes,
                                        QString* error, bool* tooLarge) {
    if (tooLarge) *tooLarge = false;
    QByteArrayList codings;
    for (const QByteArray& part : contentEncoding.split(',')) {
        const QByteArray c = part.trimmed().toLower();
        // The header lists codings in the order they were applied, so "gzip, br" becomes br, then
        // gzip.
        if (!c.isEmpty() && c != "identity") codings.prepend(c); // undone last applied first
    }
    QByteArray data = body;
    if (data.isEmpty()) return data; // no body (a 204, a HEAD-like reply): nothing was cut
    for (const QByteArray& c : codings) {
        try {
            // Each coding named by offeredContentEncodings needs a branch here, or replies that
            // use it fail as unknown.
            if (c == "gzip" || c == "x-gzip") data = inflateAll(data, true, maxBytes);
            else if (c == "deflate") data = inflateAll(data, false, maxBytes);
            else if (c == "br") data = unbrotli(data, maxBytes);
            else if (c == "zstd") data = unzstd(data, maxBytes);
            else throw Failure{QStringLiteral("codificación de contenido desconocida")};
        } catch (const Failure& f) {
            // Catching inside the loop lets the message name the coding that failed, as in "gzip:
            // ...".
            if (error) *error = QString::fromLatin1(c) + QStringLiteral(": ") + f.text;
            if (tooLarge) *tooLarge = f.tooLarge;
            return std::nullopt;
        }
    }
    return data;
}

} // namespace kv
