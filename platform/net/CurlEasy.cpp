#include "platform/net/CurlEasy.h"

#include <mutex>

namespace kv {

namespace {
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

QString curlCodeText(CURLcode code) {
    return QString::fromUtf8(curl_easy_strerror(code));
}

CurlEasy::CurlEasy() {
    globalInit();
    m_handle = curl_easy_init();
    if (!m_handle)
        throw CurlSetupError("libcurl could not create a transfer handle");
}

CurlEasy::~CurlEasy() {
    if (m_handle)
        curl_easy_cleanup(m_handle);
}

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept {
    if (this != &other) {
        if (m_handle)
            curl_easy_cleanup(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

void CurlHeaderList::append(const QByteArray& line) {
    curl_slist* next = curl_slist_append(m_list, line.constData());
    if (!next)
        throw CurlSetupError("out of memory while building the request headers");
    m_list = next;
}

} // namespace kv
