// Compiles a pattern once with PCRE2 and matches UTF-16 text against it under fixed limits. The
// constructor fills an Impl that match() reads on each call, turning return codes into a Match or
// an exception, and replaceAll() loops over match() with a growing offset. The code unit width has
// to be defined before pcre2.h is included, since it decides which functions the unsuffixed names
// stand for.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "platform/text/Regex.h"

#include <pcre2.h>

namespace kv {

namespace {
QString pcreMessage(int code) {
    PCRE2_UCHAR16 buf[256];
    const int n = pcre2_get_error_message(code, buf, 256);
    return n > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buf), n) : QString::number(code);
}

bool isLimit(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
           rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY;
}
} // namespace

struct Regex::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    bool jit = false;
    ~Impl() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Regex::Regex(const QString& pattern, int options) : d(std::make_unique<Impl>()) {
    // With the invalid-UTF flag a lone surrogate in the subject cannot match, instead of making
    // the whole call fail.
    uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (options & CaseInsensitive) flags |= PCRE2_CASELESS;
    if (options & MultiLine) flags |= PCRE2_MULTILINE;
    if (options & DotAll) flags |= PCRE2_DOTALL;
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    d->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR16>(pattern.utf16()), PCRE2_SIZE(pattern.size()), flags, &err,
                            &errOffset, nullptr);
    if (!d->code)
        throw Error(QStringLiteral("Expresión regular no válida (posición %1): %2").arg(errOffset).arg(pcreMessage(err)));
    // A failed JIT compile is not an error: pcre2_match then interprets the same code.
    d->jit = pcre2_jit_compile(d->code, PCRE2_JIT_COMPLETE) == 0;
    d->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(d->context, kMatchLimit);
    pcre2_set_depth_limit(d->context, kDepthLimit);
    pcre2_set_heap_limit(d->context, kHeapLimitKiB);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::jitCompiled() const { return d->jit; }

Regex::Match Regex::match(QStringView subject, qsizetype offset) const {
    Match out;
    using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;
    MatchData md(pcre2_match_data_create_from_pattern(d->code, nullptr), &pcre2_match_data_free);
    const int rc = pcre2_match(d->code, reinterpret_cast<PCRE2_SPTR16>(subject.utf16()), PCRE2_SIZE(subject.size()),
                               PCRE2_SIZE(offset), 0, md.get(), d->context);
    // No match is itself a negative code, so it has to be tested before the error branch.
    if (rc == PCRE2_ERROR_NOMATCH) return out;
    if (rc < 0) {
        if (isLimit(rc))
            throw RegexLimitError(QStringLiteral("Límite de la búsqueda alcanzado: %1").arg(pcreMessage(rc)), rc);
        throw Error(QStringLiteral("Error de la búsqueda: %1").arg(pcreMessage(rc)));
    }
    out.matched = true;
    // The count comes from the pattern, not from rc, so trailing unset groups get entries too:
    // (a)|(b) on "a" gives starts 0, 0, -1.
    const uint32_t pairs = pcre2_get_ovector_count(md.get());
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    for (uint32_t i = 0; i < pairs; ++i) {
        const bool set = ov[2 * i] != PCRE2_UNSET;
        out.starts << (set ? qsizetype(ov[2 * i]) : -1);
        out.ends << (set ? qsizetype(ov[2 * i + 1]) : -1);
    }
    return out;
}

QString Regex::replaceAll(QStringView subject, const QString& replacement) const {
    QString out;
    qsizetype pos = 0;
    while (pos <= subject.size()) {
        // The whole subject is passed with an offset, so a lookbehind still sees the text before
        // pos.
        const Match m = match(subject, pos);
        if (!m.matched) break;
        out += subject.mid(pos, m.start() - pos);
        out += replacement;
        // An empty match copies one character and steps past it, or the loop would not end: x* on
        // "ab" with "-" gives "-a-b-".
        if (m.end() == m.start()) {
            if (m.end() < subject.size()) out += subject.at(m.end());
            pos = m.end() + 1;
        } else {
            pos = m.end();
        }
    }
    if (pos < subject.size()) out += subject.mid(pos);
    return out;
}

} // namespace kv
