#pragma once
// Move-only owners of libcurl handles, and the one place where a CURLcode becomes a message.

#include <QByteArray>
#include <QString>
#include <curl/curl.h>
#include <stdexcept>
#include <utility>

namespace kv {

// Raised while a call is being configured (an option libcurl refused); caught inside the client.
class CurlSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// libcurl's own text for a code, e.g. "Couldn't connect to server".
QString curlCodeText(CURLcode code);
// What went wrong, in Spanish, by the class of the code: the name could not be resolved, the
// connection was refused, the TLS negotiation or the certificate failed, ...
QString curlCodeClassText(CURLcode code);

class CurlEasy {
public:
    CurlEasy(); // throws CurlSetupError when libcurl cannot create a handle
    ~CurlEasy();
    CurlEasy(CurlEasy&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    CurlEasy& operator=(CurlEasy&& other) noexcept;
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return m_handle; }

    // Every option goes through here: a refused option raises CurlSetupError naming it.
    template <typename T> void set(CURLoption option, T value, const char* name) {
        const CURLcode rc = curl_easy_setopt(m_handle, option, value);
        if (rc != CURLE_OK)
            throw CurlSetupError(std::string("libcurl rechazó la opción ") + name + ": " +
                                 curl_easy_strerror(rc));
    }

private:
    CURL* m_handle = nullptr;
};

#define KV_CURL_SET(easy, option, value) (easy).set(option, value, #option)

class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList() { curl_slist_free_all(m_list); }
    CurlHeaderList(CurlHeaderList&& other) noexcept : m_list(std::exchange(other.m_list, nullptr)) {}
    CurlHeaderList& operator=(CurlHeaderList&&) = delete;
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    void append(const QByteArray& line); // throws CurlSetupError when out of memory
    void swap(CurlHeaderList& other) noexcept { std::swap(m_list, other.m_list); }
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

} // namespace kv
